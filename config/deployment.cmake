# Deployment settings of the program: where its servers live, its editions,
# and the identifiers the maker registers. Every value here is an example;
# a real deployment overrides them in the CMake cache (-DNAME=value) or edits
# this file. They reach the code through the generated header
# "config/deployment_config.h" (target drux_deployment_config).
include_guard(GLOBAL)

# Development builds may talk to a local development server: the local host
# builder and its user defaults ("localhost-insecure", "localhost-name",
# "localhost-port") work, and plain http and ws are accepted for loopback
# hosts. Release builds refuse all of that.
option(DRUX_DEVELOPMENT_BUILD "Build for development against local servers" OFF)
option(DRUX_LOCAL_DEFAULT_HOST
  "Development builds only: the default host is the local development server" OFF)

# The production application's bundle identifier. Its secrets are stored
# under the service "Drux"; every other build uses its own identifier.
set(DRUX_PRODUCTION_BUNDLE_IDENTIFIER "org.drux.Drux" CACHE STRING
  "Bundle identifier of the production application")

# Editions: a bundle identifier containing either marker builds the
# alternate edition.
set(DRUX_EDITION_MARKER_1 ".alternate" CACHE STRING "First alternate-edition marker")
set(DRUX_EDITION_MARKER_2 "DruxAlternate" CACHE STRING "Second alternate-edition marker")

# Production service.
set(DRUX_MAIN_DOMAIN "drux.example" CACHE STRING "Production domain of the main edition")
set(DRUX_ALTERNATE_DOMAIN "alternate.drux.example" CACHE STRING
  "Production domain of the alternate edition")
set(DRUX_CDN_URL "https://cdn.drux.example" CACHE STRING "Content-delivery URL")
set(DRUX_INTEGRATIONS_URL "https://integrations.drux.example" CACHE STRING
  "Integrations service URL")
set(DRUX_TOOLS_URL "https://tools.drux.example" CACHE STRING "Tools-site URL")
set(DRUX_ADMIN_URL "https://admin.drux.example" CACHE STRING "Admin-console URL")
set(DRUX_ELEMENTS_HOST "elements.drux.example" CACHE STRING
  "Host of live-app resources")
set(DRUX_MAIN_OAUTH_CLIENT_ID "main-client-id.oauth.example" CACHE STRING
  "OAuth client id of the main edition")
set(DRUX_ALTERNATE_OAUTH_CLIENT_ID "alternate-client-id.oauth.example" CACHE STRING
  "OAuth client id of the alternate edition")

# Local development server.
set(DRUX_MAIN_DEVELOPMENT_DOMAIN "drux.localhost" CACHE STRING
  "Development host name of the main edition")
set(DRUX_ALTERNATE_DEVELOPMENT_DOMAIN "alternate.drux.localhost" CACHE STRING
  "Development host name of the alternate edition")
set(DRUX_DEVELOPMENT_ELEMENTS_DOMAIN "elements.drux.localhost" CACHE STRING
  "Development domain of live-app resources")
set(DRUX_DEVELOPMENT_INTEGRATIONS_URL "https://integrations.drux.localhost" CACHE STRING
  "Development integrations service URL")
set(DRUX_DEVELOPMENT_OAUTH_CLIENT_ID "development-client-id.oauth.example" CACHE STRING
  "OAuth client id of development builds")

# The link code: a 10-character app link ("drux://" and the code) that opens
# an in-app location. The code is compiled in as two pieces, its first 2 and
# its last 8 characters, and links are compared against each piece.
set(DRUX_LINK_CODE "dxsettings" CACHE STRING "In-app link code (10 characters)")
string(LENGTH "${DRUX_LINK_CODE}" _link_code_length)
if(NOT _link_code_length EQUAL 10)
  message(FATAL_ERROR "DRUX_LINK_CODE must have 10 characters, not ${_link_code_length}")
endif()
string(SUBSTRING "${DRUX_LINK_CODE}" 0 2 DRUX_LINK_CODE_HEAD)
string(SUBSTRING "${DRUX_LINK_CODE}" 2 8 DRUX_LINK_CODE_TAIL)

# Where the web application's pages come from besides the install's Web
# folder: the maker's corporate resource server (the "resources-mode" 2 of
# development builds), and the address the load-error text names.
set(DRUX_CORP_RESOURCE_ORIGIN "https://corp.drux.example" CACHE STRING
  "Origin of the corporate resource server")
set(DRUX_SUPPORT_EMAIL "support@drux.example" CACHE STRING
  "Support e-mail address that the program's error messages name")
set(DRUX_HELP_URL "https://help.drux.example" CACHE STRING
  "Help site the Help menu opens")
# A chat service whose accounts can sign in to Drux: its sign-in ends on
# its own "/messages" page when it did not hand the account over.
set(DRUX_CHAT_SERVICE_DOMAIN "chat.example" CACHE STRING
  "Web domain of the chat service whose sign-in the sign-in window watches")

# The rights line of the About panel ("%(year)s" becomes the current year).
set(DRUX_LEGAL_NOTICE "Copyright © %(year)s Drux. All rights reserved." CACHE STRING
  "Rights line of the About panel")

# Error domains of the shell's own errors: the HTTP helper's (its codes are
# HTTP statuses), the program's internal one, the file cache's and the
# live-app resource loaders'.
set(DRUX_HTTP_ERROR_DOMAIN "org.drux.Drux.HTTP" CACHE STRING
  "Error domain of the shell's HTTP helper")
set(DRUX_INTERNAL_ERROR_DOMAIN "org.drux.Drux.Internal" CACHE STRING
  "Error domain of the program's internal errors")
set(DRUX_CDN_ERROR_DOMAIN "org.drux.Drux.CDN" CACHE STRING
  "Error domain of the file cache")
set(DRUX_ELEMENTS_ERROR_DOMAIN "org.drux.Drux.ElementResources" CACHE STRING
  "Error domain of the live-app resource loaders")

# The content type of the program's local document index items; the
# preview program shows only items of this type.
set(DRUX_SPOTLIGHT_CONTENT_TYPE "org.drux.Drux.document" CACHE STRING
  "Content type of the document index items, shared by the program and the preview")

# CMake's TRUE/FALSE as C++ literals for the header.
foreach(_flag DRUX_DEVELOPMENT_BUILD DRUX_LOCAL_DEFAULT_HOST)
  if(${_flag})
    set(${_flag}_CXX true)
  else()
    set(${_flag}_CXX false)
  endif()
endforeach()

set(_deployment_dir ${CMAKE_BINARY_DIR}/generated/config)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_config.h.in
               ${_deployment_dir}/deployment_config.h @ONLY)
# The tests that run the program itself run a development copy of it whose
# default host is the local one, pointed at their fake servers: the same
# settings with both switches on, in a folder of their own.
if(DRUX_BUILD_TESTS)
  set(DRUX_DEVELOPMENT_BUILD_CXX true)
  set(DRUX_LOCAL_DEFAULT_HOST_CXX true)
  set(DRUX_DEVELOPMENT_CONFIG_DIR ${CMAKE_BINARY_DIR}/generated_development)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_config.h.in
                 ${DRUX_DEVELOPMENT_CONFIG_DIR}/config/deployment_config.h @ONLY)
endif()
add_library(drux_deployment_config INTERFACE)
target_include_directories(drux_deployment_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
