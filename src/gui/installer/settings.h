// The setup's own settings: what the installation shows beside the fixed texts of its windows.
#pragma once

namespace setupsettings {

// The product's long title: follows "Installationsprogramm für KIVRO " in the setup window's
// caption and opens the demo notice, so it reads as a name in both places.
inline constexpr const char* productLongTitle = "(Vereinsverwaltung für Fördervereine)";

// The setup assistant, named in the setup window under her picture.
inline constexpr const char* assistantName = "Ina Kern";

// Her picture (161 x 217) in the forms' resources.
inline constexpr const char* assistantPicture = ":/setup/assistant.png";

}  // namespace setupsettings
