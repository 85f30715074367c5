#!/bin/sh
# hidden.sh DIR... -- COMMAND...: runs COMMAND with each existing DIR covered by
# an empty file system, in a mount namespace of its own (nothing else sees it).
# Another user than root gets the namespace inside a user namespace of its own.
namespaces=-m
[ "$(id -u)" -eq 0 ] || namespaces=-rm
exec unshare "$namespaces" sh -c '
  while [ "$1" != "--" ]; do
    if [ -d "$1" ]; then mount -t tmpfs none "$1" || exit 1; fi
    shift
  done
  shift
  exec "$@"' sh "$@"
