#pragma once
// The numbered texts of the user interface (German, UTF-8). Read-only.
#include <string>

// The text of `id`; the empty text for an id without an entry (6510 among them).
const std::string& Text(int id);
