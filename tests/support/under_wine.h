#pragma once

namespace morvanta {

// Returns true when this program is a Windows program running under Wine rather than on
// Windows itself: Wine's ntdll exports wine_get_version. Tests skip what Wine does
// otherwise than Windows with this. Never fails; false on every other system.
bool running_under_wine() noexcept;

}  // namespace morvanta
