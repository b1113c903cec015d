// The one line every failed native call of the Vulkan back end prints.
#include <cstdio>

#include "facet_vulkan.h"

namespace facet {

void vulkanReportFailure(const char* call, VkResult result) {
  fprintf(stderr, "%s failed with error code 0x%X.\n", call, uint32_t(result));
}

}  // namespace facet
