#!/usr/bin/env bash
# Checks that every C++ file is formatted with the repository's .clang-format
# and that every shell script passes shellcheck, new files not yet committed
# included, and that the include graph of src/ runs one way. Changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "clang-format: $(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | wc -l) files"
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

scripts=()
while IFS= read -r -d '' f; do scripts+=("$f"); done < <(git ls-files -z --cached --others --exclude-standard '*.sh' .ci/run)
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}"

scripts/check-includes.py
