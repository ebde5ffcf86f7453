#!/bin/sh
# The strip the package's binaries get: as Debian's own packages, without the compiler's
# .comment and .note sections, which nothing at run time reads.
exec strip --remove-section=.comment --remove-section=.note "$@"
