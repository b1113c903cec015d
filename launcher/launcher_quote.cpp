#include "launcher_quote.h"

std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they precede a quote, where each must be
    // doubled and the quote itself escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');  // the closing quote follows them
  out += '"';
  return out;
}

std::string windows_command_line(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = quote_argument(exe);
  for (const std::string& a : args) line += " " + quote_argument(a);
  return line;
}
