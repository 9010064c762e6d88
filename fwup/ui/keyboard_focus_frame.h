// Shows which control has the keyboard focus in one window, with a white ring
// around it, but only while the user moves about with the keyboard: a mouse
// press in the window hides the ring until the next Tab. So the window looks
// as it always did to a mouse user.
#pragma once

#include <QObject>
#include <QPointer>

class QFocusFrame;
class QWidget;

namespace fwup {

class KeyboardFocusFrame : public QObject
{
    Q_OBJECT
public:
    // Watches the focus in `window`; lives as the window's child.
    explicit KeyboardFocusFrame(QWidget* window);
    ~KeyboardFocusFrame() override;

    // The control the ring is drawn around, or null while none is shown.
    QWidget* framedWidget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focus);

    QWidget* m_window;
    QPointer<QFocusFrame> m_frame;
    bool m_keyboard = false;
};

} // namespace fwup
