// The MD5 digest of the one supported ROM image, fixed when the launcher is
// built: 32 lowercase hex digits, or empty when the build names none (then
// no image counts as verified and every readable 32 MiB image passes with a
// warning). Defined by the build, once for the program and once for tests.
#pragma once

const char* launcher_expected_md5();
