#!/bin/sh
# Runs the command on one processor, the first that this process may use:
# a program whose output depends on how many threads it has (Zig's linker)
# then gives the same output on every machine.
#   on-one-processor.sh COMMAND...
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
exec taskset -c "$cpu" "$@"
