#pragma once

#include <string>

namespace rerovo_vuz {

/// The other processes that are using a camera now, as a JSON array of at most eight {"pid", "name"} in the order
/// of their names. Any thread.
std::string cameraBusyClientsJson();

} // namespace rerovo_vuz
