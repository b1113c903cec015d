// Where the host keeps its installed fonts.
#pragma once
#include <string>
#include <vector>

// The system's font folders, most personal first: XDG_DATA_HOME/fonts (else
// HOME/.local/share/fonts), HOME/.fonts, /usr/local/share/fonts,
// /usr/share/fonts. Folders that do not exist are listed all the same.
std::vector<std::string> plat_font_dirs();
// The first regular file called `file_name` (compared ignoring ASCII case) in
// the given folders or their sub-folders, up to a few levels deep; empty when
// none.
std::string plat_find_font_in(const std::vector<std::string>& dirs, const std::string& file_name);
