# The project has no home and no mailing list yet: the reserved example domain
# stands where Debian wants a maintainer's address and FreeDOS a package's
# site. Included by packaging.cmake and dos_package.cmake.
set(SLOWTICK_CONTACT "The slowtick developers <slowtick@example.org>")
set(SLOWTICK_SITE "https://example.org/slowtick/")
