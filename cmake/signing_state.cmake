# The release's signing configuration, as the environment gives it to the build:
#
#   cmake -DOUT=FILE -P signing_state.cmake
#
# writes the VELMORA_SIGN_* variables (and the certificate file's time) to FILE, and
# rewrites FILE only when they differ from what it holds. The package step depends on
# FILE, so setting, changing or clearing them after a release was built builds it again,
# signed as they now say.
set(state "")
foreach(name VELMORA_SIGN_PKCS12 VELMORA_SIGN_PASSWORD_FILE VELMORA_SIGN_TIMESTAMP_URL)
    string(APPEND state "${name}=$ENV{${name}}\n")
endforeach()
set(pkcs12 "$ENV{VELMORA_SIGN_PKCS12}")
if(pkcs12 AND EXISTS "${pkcs12}")
    # A certificate renewed in the same file signs again too.
    file(TIMESTAMP "${pkcs12}" changed "%s" UTC)
    string(APPEND state "certificate file changed at ${changed}\n")
endif()
set(old "")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL state)
    file(WRITE "${OUT}" "${state}")
endif()
if(pkcs12)
    message(STATUS "release: signed with ${pkcs12}")
else()
    message(STATUS "release: unsigned (VELMORA_SIGN_PKCS12 is not set)")
endif()
