# Writes the expected-digest source for the digest of ROM.
file(MD5 "${ROM}" LAUNCHER_EXPECTED_MD5)
string(TOLOWER "${LAUNCHER_EXPECTED_MD5}" LAUNCHER_EXPECTED_MD5)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
