/*
 * Defines the process-wide error text and log file slots, both unset.
 */
#include "tessel_globals.h"

namespace Tessel {

std::string GlobalLastError;
std::FILE* GlobalLogFile = nullptr;

}  // namespace Tessel
