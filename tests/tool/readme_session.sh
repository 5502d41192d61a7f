#!/usr/bin/env bash
# Types a session as a user would: each line of standard input is printed
# after "$ " and run in this one shell, so that cd and export carry over.
while IFS= read -r line; do
  printf '$ %s\n' "$line"
  eval "$line" 2>&1
done
