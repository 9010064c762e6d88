// Animated "busy" picture shown on the waiting pages.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class ActivityIndicator;
}

namespace fwup {

class ActivityIndicator : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFrameIntervalMs = 400;

    explicit ActivityIndicator(QWidget* parent = nullptr);
    ~ActivityIndicator() override;

    // Frame shown last: -1 before the first tick, then 0, 1, 2, 0, ...
    int frame() const { return m_frame; }
    // Id of the frame timer, so a test can deliver its ticks.
    int frameTimerId() const { return m_timerId; }

protected:
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::ActivityIndicator> m_ui;
    int m_frame = -1;
    int m_timerId = 0;
};

} // namespace fwup
