# The update signature's public key (Base64 of a minisign public-key file); empty until the update
# component lands.
set(BRIMO_UPDATER_PUBKEY "" CACHE STRING "Public key of update signatures")
target_compile_definitions(brimo_shell PUBLIC BRIMO_UPDATER_PUBKEY="${BRIMO_UPDATER_PUBKEY}")
