// A main window over the real state machine, with fake components in the
// registries, for the user-interface tests and the preview program.
#pragma once

#include "fwup/ui/main_window.h"
#include "support/fake_components.h"

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>

#include <memory>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace uitest {

using State = fwup::FirmwareUpdateStateMachine::State;

struct WindowRig
{
    fake::Rig components = fake::Rig::standard();
    fake::Catalog catalog;
    std::unique_ptr<fwup::FirmwareUpdateStateMachine> machine;
    std::unique_ptr<fwup::MainWindow> window;

    ~WindowRig()
    {
        window.reset();
        machine.reset();
        fwup::clear_all_registries();
    }

    // The detector that the identifier reports at "loc-1".
    fwup::DetectorIdentity& detector()
    {
        return components.identifier->detectors[QStringLiteral("loc-1")];
    }

    void build()
    {
        fake::files_hold_catalogued(*components.parser, catalog);
        machine = std::make_unique<fwup::FirmwareUpdateStateMachine>(catalog);
        window = std::make_unique<fwup::MainWindow>(*machine, catalog);
    }

    State state() const { return machine->state(); }

    template <typename T> T* find(const QByteArray& name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QLabel* label(const QByteArray& name) const { return find<QLabel>(name); }
    int page() const { return find<QStackedWidget>("stackedWidget")->currentIndex(); }
    bool moreOptionsShown() const { return !label("moreOptionsButtonLabel")->isHidden(); }

    // Builds the window and polls once: the detector is identified and the
    // remote search started (or, without a remote offer, the list is settled).
    void identify()
    {
        build();
        machine->poll();
    }

    // Identified, with the server offering `offer` (or nothing).
    void awaitSelection(fwup::Version offer, int size = 3500000)
    {
        components.remote->setOffer(offer, {}, size);
        identify();
        components.remote->finishSearch();
    }
};

// Steps of an update from the server's offer on, each after the one before.
inline void to_downloading(WindowRig& r)
{
    r.awaitSelection({1, 1, 0});
    r.machine->selectLatestFirmwareToUpgrade();
}

inline void to_extracting(WindowRig& r)
{
    r.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 1, 0})};
    to_downloading(r);
    r.components.remote->lastDownloader->complete(true);
}

inline void to_installing(WindowRig& r)
{
    to_extracting(r);
    r.machine->poll();
}

} // namespace uitest
