/*
 * Filters the application's events to decide which widget of one window carries the focus ring.
 * Focus and mouse events update a flag that says whether the keyboard is in use, and follow()
 * turns that flag and the focused widget into a ring that is shown, moved or taken away. The
 * filter only observes: it returns false on each path, so the events go on to their targets.
 */
#include "fwup/ui/keyboard_focus_frame.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QPainter>

namespace fwup {

namespace {

class Ring : public QFocusFrame
{
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!widget())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The style's focus margin is the ring's width.
        const qreal width = (height() - widget()->height()) / 2.0;
        QPen pen(Qt::white, width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the rectangle is pulled in by half the width to keep
        // the stroke inside the frame. A widget 30 high in a frame 36 high gives width 3 and an
        // inset of 1.5.
        const qreal half = width / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 2.0 + half,
                                2.0 + half);
    }
};

// What Tab stops at; the page headings, focused for screen readers, are not.
bool is_control(const QWidget* widget)
{
    return widget && (widget->focusPolicy() & Qt::TabFocus);
}

bool is_keyboard_reason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

} // namespace

KeyboardFocusFrame::KeyboardFocusFrame(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

KeyboardFocusFrame::~KeyboardFocusFrame()
{
    delete m_frame.data();
}

QWidget* KeyboardFocusFrame::framedWidget() const
{
    return m_frame ? m_frame->widget() : nullptr;
}

bool KeyboardFocusFrame::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // No ring in a window in the background (behind a dialog, say).
    if (watched == m_window &&
        (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate)) {
        follow(type == QEvent::WindowActivate ? m_window->focusWidget() : nullptr);
        return false;
    }
    if (type != QEvent::FocusIn && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    if (type == QEvent::FocusIn) {
        // Focus gained for another reason leaves the flag alone, so focus moved by the program
        // keeps the ring if the keyboard was used last.
        if (is_keyboard_reason(static_cast<QFocusEvent*>(event)->reason()))
            m_keyboard = true;
        follow(widget);
    } else {
        m_keyboard = false;
        follow(nullptr);
    }
    return false;
}

void KeyboardFocusFrame::follow(QWidget* focus)
{
    QWidget* framed = m_keyboard && is_control(focus) ? focus : nullptr;
    if (!framed) {
        if (m_frame)
            m_frame->setWidget(nullptr);
        return;
    }
    if (!m_frame)
        m_frame = new Ring(m_window);
    m_frame->setWidget(framed);
}

} // namespace fwup
