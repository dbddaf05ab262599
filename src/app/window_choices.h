#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessellor::platform {
class SettingsStore;
}

namespace tessellor::app {

class TAppForm;
class TileOptions;

// The choices a user makes in the main window, kept from one run to the next in the settings
// store the update check uses: each as text under a name of its own, beside the check's values.
// A value that is missing, malformed or out of its control's range leaves that control as a
// first start shows it.
class WindowChoices {
public:
    explicit WindowChoices(TAppForm& form);

    // Puts the stored choices into the window's controls and the remembered folders. Meant for
    // a window just made, whose controls still hold their first-start values.
    void load(const platform::SettingsStore& store) const;
    // Writes every choice in one update of the store, keeping the store's other values. Throws
    // as SettingsStore::update does.
    void save(platform::SettingsStore& store) const;

private:
    struct Choice {
        std::string name;
        std::function<std::string()> read;
        // Takes a stored text into the control; text it cannot take is passed over.
        std::function<void(const std::string&)> apply;
    };

    std::vector<Choice> m_choices;
    TileOptions& m_tileOptions;
};

// Loads the choices from the program's settings store; a store that cannot be opened or read
// leaves the first-start values.
void loadWindowChoices(TAppForm& form);
// Saves the choices into the program's settings store. Returns false, after a warning on the
// log, when they could not be written: the program is ending, and there is no one left to ask.
bool saveWindowChoices(TAppForm& form);

}  // namespace tessellor::app
