#include "fwup/ui/activity_indicator.h"

#include "fwup/ui/accessible_roles.h"
#include "fwup/ui/high_dpi.h"
#include "resources/uu_resources.h"
#include "ui_activity_indicator.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimerEvent>

#include <array>

namespace fwup {

namespace {

// Loaded once and shared by every indicator. Deliberately never freed:
// pixmaps must not outlive the application object at process exit.
const std::array<QPixmap, 3>& busy_frames()
{
    static const auto* frames = new std::array<QPixmap, 3>{
        ui_picture(QStringLiteral(":/busy-1.png")), ui_picture(QStringLiteral(":/busy-2.png")),
        ui_picture(QStringLiteral(":/busy-3.png"))};
    return *frames;
}

} // namespace

ActivityIndicator::ActivityIndicator(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ActivityIndicator>())
{
    uu::init_resources();
    m_ui->setupUi(this);
    if (qApp->devicePixelRatio() > 1.0)
        m_ui->label->setPixmap(busy_frames()[0]);
    setAccessibleName(tr("Please wait"));
    expose_as_busy_indicator(this);
    // Runs for the widget's whole life, also while hidden.
    m_timerId = startTimer(kFrameIntervalMs, Qt::CoarseTimer);
}

ActivityIndicator::~ActivityIndicator() = default;

void ActivityIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    m_frame = (m_frame + 1) % 3;
    m_ui->label->setPixmap(busy_frames()[static_cast<size_t>(m_frame)]);
}

void ActivityIndicator::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        setAccessibleName(tr("Please wait"));
    }
}

} // namespace fwup
