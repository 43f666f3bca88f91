# An optimised build gets the distribution's usual hardening: fortified calls,
# stack protection, control-flow protection, a read-only relocation table
# bound at start, and a position-independent executable. The flags come from
# dpkg-buildflags where it exists, as a Debian package's would.
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
    set(hardening_compile)
    foreach(kind CPPFLAGS CXXFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${DPKG_BUILDFLAGS} --get ${kind}
                        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(APPEND hardening_compile ${flags})
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get LDFLAGS
                    OUTPUT_VARIABLE hardening_link OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(hardening_link UNIX_COMMAND "${hardening_link}")
    # The build type chooses optimisation and debug information; paths stay as they are.
    list(FILTER hardening_compile EXCLUDE REGEX "^(-O.*|-g|-ffile-prefix-map=.*)$")
else()
    set(hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    set(hardening_link -Wl,-z,relro -Wl,-z,now)
endif()
# Not in every distribution's set yet: added where the compiler has them.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "has${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported} AND NOT flag IN_LIST hardening_compile)
        list(APPEND hardening_compile ${flag})
    endif()
endforeach()
add_compile_options(${hardening_compile})
add_link_options(${hardening_link})

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
