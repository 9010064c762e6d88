// A picture or rich-text label that acts as a button: a press of any mouse
// button, Space, Enter or Return, or a screen reader's press action emits
// clicked(). It takes keyboard focus like a push button and tells assistive
// technology that it is one; an icon-only one gets its name through
// setAccessibleName().
#pragma once

#include <QLabel>

namespace fwup {

class LabelButton : public QLabel
{
    Q_OBJECT
public:
    explicit LabelButton(QWidget* parent = nullptr);

    // The name a screen reader announces: the accessible name when set,
    // otherwise the visible text without its markup.
    QString spokenName() const;

public slots:
    void click();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

} // namespace fwup
