#!/usr/bin/env bash
# The module exports the reader class and nothing else: every dynamic symbol it defines must
# belong to CTarvikComIDReader, and the class's entry points must be there.
set -euo pipefail
module=$1
symbols=$(nm -D --defined-only "$module" | awk '{ $1 = ""; $2 = ""; print }' | c++filt | sed 's/^ *//')
stray=$(grep -v 'CTarvikComIDReader' <<<"$symbols" || true)
if [ -n "$stray" ]; then
    echo "exported beside the reader class:" >&2
    echo "$stray" >&2
    exit 1
fi
for wanted in 'CTarvikComIDReader::CTarvikComIDReader()' 'CTarvikComIDReader::~CTarvikComIDReader()' \
    'CTarvikComIDReader::readUID(' 'CTarvikComIDReader::initialize_impl()' \
    'vtable for CTarvikComIDReader' 'typeinfo for CTarvikComIDReader'; do
    grep -qF "$wanted" <<<"$symbols" || { echo "not exported: $wanted" >&2; exit 1; }
done
echo "exports: $(wc -l <<<"$symbols") symbols, all of CTarvikComIDReader"
