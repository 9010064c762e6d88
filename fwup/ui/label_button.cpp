/*
 * Turns a label into a button by leading mouse, keyboard and accessibility input to click(), which
 * emits the signal. The constructor installs a factory through which Qt obtains an accessible
 * interface with the button role, the spoken name and a press action.
 */
#include "fwup/ui/label_button.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextDocumentFragment>

namespace fwup {

namespace {

class LabelButtonAccessible : public QAccessibleWidget
{
public:
    explicit LabelButtonAccessible(LabelButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<LabelButton*>(widget())->spokenName();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        // click() does not look at the enabled state, so it is tested here; Qt itself keeps mouse
        // and key input from disabled widgets.
        if (actionName == pressAction() && widget()->isEnabled())
            static_cast<LabelButton*>(widget())->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

    QStringList keyBindingsForAction(const QString& actionName) const override
    {
        if (actionName == pressAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(actionName);
    }
};

QAccessibleInterface* label_button_accessible(const QString& className, QObject* object)
{
    // Qt asks with the object's class name and then with those of its base classes. Null for other
    // names lets it go on looking.
    if (className == QLatin1String("fwup::LabelButton") && object && object->isWidgetType())
        return new LabelButtonAccessible(static_cast<LabelButton*>(object));
    return nullptr;
}

// Installed by the first label-button's constructor, before its form sets a
// text: Qt may create (and keep) the interface as soon as the text changes.
void install_accessible_factory()
{
    static const bool installed = [] {
        QAccessible::installFactory(label_button_accessible);
        return true;
    }();
    (void)installed;
}

bool is_activation_key(const QKeyEvent* event)
{
    // Enter on the keypad carries the keypad modifier, which is masked out so that it counts.
    // Ctrl+Enter does not count and goes to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        return true;
    default:
        return false;
    }
}

} // namespace

LabelButton::LabelButton(QWidget* parent) : QLabel(parent)
{
    install_accessible_factory();
    setFocusPolicy(Qt::StrongFocus);
}

QString LabelButton::spokenName() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    // "<b>DOWNLOAD AND INSTALL</b> (3.50MB)" is spoken as "DOWNLOAD AND INSTALL (3.50MB)"; line
    // breaks become single spaces.
    return QTextDocumentFragment::fromHtml(text()).toPlainText().simplified();
}

void LabelButton::click()
{
    emit clicked();
}

void LabelButton::mousePressEvent(QMouseEvent* event)
{
    // Any button acts, and at once.
    event->accept();
    click();
}

void LabelButton::keyPressEvent(QKeyEvent* event)
{
    if (is_activation_key(event)) {
        event->accept();
        // A held key clicks once: its repeats are accepted, so they do not travel to the parent,
        // but do nothing.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LabelButton::contextMenuEvent(QContextMenuEvent* event)
{
    // The right button has already acted: no menu of the window on top. The
    // menu key still reaches the window.
    if (event->reason() == QContextMenuEvent::Mouse)
        event->accept();
    else
        event->ignore();
}

} // namespace fwup
