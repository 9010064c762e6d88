/*
 * Gives chosen widgets a different face towards screen readers: labels as headings or as text with
 * a link, widgets as busy indicators, and combo boxes with separate name and value. The expose
 * functions record a widget and its kind in one shared table, and a factory installed in Qt on
 * first use looks the widget up there and builds the matching interface. Widgets not in the table
 * are left to Qt. An interface made before the widget was recorded is discarded, so the next query
 * reaches the factory.
 */
#include "fwup/ui/accessible_roles.h"

#include <QAbstractItemView>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDesktopServices>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

namespace fwup {

namespace {

// Selects the interface class in exposed_accessible, and with it the widget type that the object
// is cast to.
enum class Kind
{
    Heading,
    Busy,
    Link,
    NamedComboBox,
};

// Created on first use and shared by expose and the factory. Keys are bare pointers, so an entry
// has to go when its widget is destroyed.
QHash<const QObject*, Kind>& exposed()
{
    static QHash<const QObject*, Kind> kinds;
    return kinds;
}

// An explicitly set accessible name wins over the label's text. Markup is removed from rich text
// and runs of white space are collapsed: "<b>Update</b> ready" is read as "Update ready".
QString plain_text(const QLabel* label)
{
    if (!label->accessibleName().isEmpty())
        return label->accessibleName();
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText().simplified();
    return label->text();
}

class HeadingAccessible : public QAccessibleWidget
{
public:
    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return plain_text(static_cast<QLabel*>(widget()));
        // Only the name is replaced; description, help and the rest keep Qt's handling.
        return QAccessibleWidget::text(t);
    }
};

// Reports a progress bar that is permanently busy, for widgets that show activity without a
// measurable value.
class BusyAccessible : public QAccessibleWidget
{
public:
    explicit BusyAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ProgressBar)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = true;
        return s;
    }
};

// The text and address of the first link in a label's rich text.
struct LinkTarget
{
    QString text;
    QString address;
};

// Lets QTextDocument parse the HTML and walks its fragments, which are runs of equal formatting,
// up to the first anchor with an address. Both strings are empty when there is none.
LinkTarget first_link(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor() && !fragment.charFormat().anchorHref().isEmpty())
                return {fragment.text(), fragment.charFormat().anchorHref()};
        }
    }
    return {};
}

// A child that exists only for assistive tools: the link has no widget of its own, so window and
// rectangle are borrowed from the label's interface. The link is parsed anew on each request and
// so follows changes to the label's text.
class LinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    LinkAccessible(QLabel* label, QAccessibleInterface* parent) : m_label(label), m_parent(parent)
    {}

    // Turns false when the label is destroyed or its text no longer holds a link.
    bool isValid() const override { return m_label && !first_link(m_label).address.isEmpty(); }
    // Null because no QObject stands for the link; LinkLabelAccessible therefore has to register
    // it and find it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_parent->window(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_parent; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return m_parent->rect(); }
    QAccessible::Role role() const override { return QAccessible::Link; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_label)
            return {};
        const LinkTarget link = first_link(m_label);
        switch (t) {
        case QAccessible::Name:
            return link.text;
        case QAccessible::Value:
        case QAccessible::Description:
            return link.address;
        default:
            return {};
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.linked = true;
        s.invisible = !m_label || !m_label->isVisible();
        return s;
    }

    // Qt asks here for the optional interfaces. The cast to the exact base matters: with two base
    // classes the action part lies at another address, and void* would hide a mismatch.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction() && m_label)
            QDesktopServices::openUrl(QUrl(first_link(m_label).address));
    }
    // Only tells the user which key to expect; it binds nothing.
    QStringList keyBindingsForAction(const QString& actionName) const override
    {
        if (actionName == pressAction())
            return {QStringLiteral("Return")};
        return {};
    }

private:
    // Becomes null when the label is destroyed, hence the checks before each use.
    QPointer<QLabel> m_label;
    // Not owned. The parent outlives this object, because its destructor deletes the link.
    QAccessibleInterface* m_parent;
};

// Reads the label as static text with the link as its single child.
class LinkLabelAccessible : public QAccessibleWidget
{
public:
    explicit LinkLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText)
    {}
    ~LinkLabelAccessible() override
    {
        // An id of 0 means that no child was ever asked for. Otherwise the registered interface is
        // deleted here, before its parent pointer would dangle.
        if (m_linkId)
            QAccessible::deleteAccessibleInterface(m_linkId);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return plain_text(static_cast<QLabel*>(widget()));
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override { return index == 0 ? link() : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child == link() ? 0 : -1;
    }

private:
    // Makes the child on first request and returns the same one afterwards, so that indexOfChild
    // can compare pointers. The const_cast is needed because child() is const while the link keeps
    // a non-const parent.
    QAccessibleInterface* link() const
    {
        if (!m_linkId) {
            auto* self = const_cast<LinkLabelAccessible*>(this);
            m_linkId = QAccessible::registerAccessibleInterface(
                new LinkAccessible(static_cast<QLabel*>(widget()), self));
        }
        return QAccessible::accessibleInterface(m_linkId);
    }

    mutable QAccessible::Id m_linkId = 0;
};

// Reports the selected entry as the value and leaves the name to the widget's own naming, so both
// can be read out. The popup's list is its only child.
class NamedComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit NamedComboBoxAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox)
    {}

    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return comboBox()->currentText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(comboBox()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compared by the object behind the interface, so it does not matter which interface
        // instance is passed in.
        return child && child->object() == comboBox()->view() ? 0 : -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Read from the popup at each request, so no state has to be kept in step.
        s.expanded = comboBox()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    // Both actions toggle the popup: they close it when it is visible and open it otherwise. Other
    // actions, such as setting the focus, go to the base class.
    void doAction(const QString& actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (comboBox()->view()->isVisible())
                comboBox()->hidePopup();
            else
                comboBox()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

// Called by Qt when an object needs an interface; null lets Qt go on to its other factories. The
// static casts hold because entries are added only through the typed expose functions at the end.
QAccessibleInterface* exposed_accessible(const QString&, QObject* object)
{
    const auto it = exposed().constFind(object);
    if (it == exposed().constEnd())
        return nullptr;
    switch (it.value()) {
    case Kind::Heading:
        return new HeadingAccessible(static_cast<QLabel*>(object));
    case Kind::Busy:
        return new BusyAccessible(static_cast<QWidget*>(object));
    case Kind::Link:
        return new LinkLabelAccessible(static_cast<QLabel*>(object));
    case Kind::NamedComboBox:
        return new NamedComboBoxAccessible(static_cast<QComboBox*>(object));
    }
    return nullptr;
}

// Safe to call again for the same widget, and ignores null. The entry has to be in the table
// before the query below, or the factory would not recognise the widget.
void expose(QWidget* widget, Kind kind)
{
    // A static initialiser runs once, so the factory is installed a single time however many
    // widgets are exposed.
    static const bool installed = [] {
        QAccessible::installFactory(exposed_accessible);
        return true;
    }();
    (void)installed;
    if (!widget)
        return;
    const bool known = exposed().contains(widget);
    exposed().insert(widget, kind);
    // Connected only for a new entry, to avoid piling up handlers. Without the removal, a later
    // object at the same address would inherit the kind. The pointer serves only as a key here,
    // since the widget part is already gone when destroyed is emitted.
    if (!known)
        QObject::connect(widget, &QObject::destroyed, [widget] { exposed().remove(widget); });
    // An interface Qt made before (its own, cached) gives way to this one.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
        // The query above may already have gone through the factory, in which case the interface
        // is one of these four and must stay.
        const bool ours = dynamic_cast<HeadingAccessible*>(made) ||
                          dynamic_cast<BusyAccessible*>(made) ||
                          dynamic_cast<LinkLabelAccessible*>(made) ||
                          dynamic_cast<NamedComboBoxAccessible*>(made);
        if (!ours)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

} // namespace

// Takes a QLabel because the heading's name is read from label text.
void expose_as_heading(QLabel* label)
{
    expose(label, Kind::Heading);
}

// Accepts any widget, as the busy interface uses nothing specific to a subclass.
void expose_as_busy_indicator(QWidget* widget)
{
    expose(widget, Kind::Busy);
}

// The link is looked up when asked for, so the label's text may be set or changed after this call.
void expose_link(QLabel* label)
{
    expose(label, Kind::Link);
}

// Needs a real QComboBox, since value, state and actions use its current text and popup.
void expose_named_combo_box(QComboBox* comboBox)
{
    expose(comboBox, Kind::NamedComboBox);
}

} // namespace fwup
