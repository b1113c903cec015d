// How the environment switches read their text: the four on/off rules.
#pragma once

// On unless the value starts with "0"; no variable leaves it on.
bool pc_switch_on_unless_zero(const char* name);
// On unless the value is exactly "0".
bool pc_switch_on_unless_exactly_zero(const char* name);
// On only when the value is exactly "1".
bool pc_switch_is_one(const char* name);
// On when the value starts with "1".
bool pc_switch_starts_with_one(const char* name);
