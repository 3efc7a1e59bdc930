# The deployment addresses default to the local test service on loopback. A build that reaches
# users with one of them would talk to whatever listens on the user's own machine, so a build that
# looks like one for users says which are left: one installed under /usr (as debhelper builds,
# whatever its build type), a Release or MinSizeRel build, and, at package time, every package
# made. A build meant for the local test service says so with FV_TEST_SERVICE_BUILD.
option(FV_TEST_SERVICE_BUILD "Build for the local test service: keeps its loopback addresses without a warning" OFF)

# Sets <out> to TRUE when the address's host is on loopback, in any spelling: localhost and names
# under it, 127.0.0.0/8 (short forms such as 127.1 included), ::1 and 127.0.0.0/8 mapped to IPv6.
function(fv_loopback_address address out)
  set(loopback FALSE)
  if(address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#@]*@)?(\\[[^]/?#]*\\]|[^:/?#]*)")
    string(TOLOWER "${CMAKE_MATCH_2}" host)
    if(host MATCHES "^\\[(.*)\\]$")
      # A zone (%25 and a name) does not take the address off loopback.
      string(REGEX REPLACE "%.*$" "" ip "${CMAKE_MATCH_1}")
      if(ip MATCHES ":" AND (ip MATCHES "^(0*:)*:?(0*:)*0*1$" OR ip MATCHES "^(0*:)+:?ffff:(127\\.|7f[0-9a-f][0-9a-f]:)"))
        set(loopback TRUE)
      endif()
    elseif(host MATCHES "^(.+\\.)?localhost\\.?$" OR host MATCHES "^127(\\.[0-9]+)+\\.?$")
      set(loopback TRUE)
    endif()
  endif()
  set(${out} ${loopback} PARENT_SCOPE)
endfunction()

# Warns about the named cache variables whose address is on loopback, and sets FV_RELEASE_WARNING
# in the caller's scope to the same text for the packaging (empty when none is left or the build
# is for the test service).
function(fv_release_guard)
  set(left "")
  foreach(var IN LISTS ARGN)
    fv_loopback_address("${${var}}" loopback)
    if(loopback)
      list(APPEND left ${var})
    endif()
  endforeach()
  set(text "")
  if(left AND NOT FV_TEST_SERVICE_BUILD)
    list(JOIN left ", " left_text)
    set(text "Deployment addresses left on loopback (the local test service): ${left_text}. A build for "
      "users must set each to the service's own (-D<NAME>=https://...); a build for the local test "
      "service says so with -DFV_TEST_SERVICE_BUILD=ON.")
    string(JOIN "" text ${text})
    cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
    if(prefix STREQUAL "/usr/" OR CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
      message(WARNING "${text}")
    endif()
  endif()
  set(FV_RELEASE_WARNING "${text}" PARENT_SCOPE)
endfunction()
