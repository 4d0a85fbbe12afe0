# Built-in secrets of the action engine. Each is overridable at run time by the environment variable of
# the same name; the code reads them in one place (src/actions/rcon.cpp, src/actions/webhook_auth.cpp).

# Default administrator password of the managed game server and of RCON actions without a password.
set(BRIMO_DEFAULT_RCON_PASSWORD "Qm7tRw2kLp4sXe8J" CACHE STRING "Default RCON password (16 ASCII letters and digits)")

# Webhook signing keys shared with the game modifications: 32 bytes each, as 64 hexadecimal digits.
set(BRIMO_WEBHOOK_KEY_VANTREL "76bca987b7a57a4331fcbcdec606f158867107cfdf9086879e158aea7ef203b0" CACHE STRING "Signing key of vantrel-hmac-v1")
set(BRIMO_WEBHOOK_KEY_RE4 "c1906e68cfd7e2707aabea211d5631a86eb67c1388637da70b9a7b37b13aba96" CACHE STRING "Signing key of re4-hmac-v1")
set(BRIMO_WEBHOOK_KEY_PELLMOOR "32110dbb843b28876b711180b45a19b81119d6f691748d2be942a667b3128b5e" CACHE STRING "Signing key of pellmoor-hmac-v1")
set(BRIMO_WEBHOOK_KEY_MINECRAFT "6f85bdd5135d4e2dd7652b70c1e3f6cb9652bbf29409d5fbc116d5acb0a58b36" CACHE STRING "Signing key of minecraft-hmac-v1")

# Host name of the Vantrel game service whose spawn endpoints are signed.
set(BRIMO_VANTREL_HOST "api.vantrel.example" CACHE STRING "Host name of the Vantrel service")

target_compile_definitions(brimo_actions PUBLIC
  BRIMO_DEFAULT_RCON_PASSWORD="${BRIMO_DEFAULT_RCON_PASSWORD}"
  BRIMO_WEBHOOK_KEY_VANTREL="${BRIMO_WEBHOOK_KEY_VANTREL}"
  BRIMO_WEBHOOK_KEY_RE4="${BRIMO_WEBHOOK_KEY_RE4}"
  BRIMO_WEBHOOK_KEY_PELLMOOR="${BRIMO_WEBHOOK_KEY_PELLMOOR}"
  BRIMO_WEBHOOK_KEY_MINECRAFT="${BRIMO_WEBHOOK_KEY_MINECRAFT}"
  BRIMO_VANTREL_HOST="${BRIMO_VANTREL_HOST}")
