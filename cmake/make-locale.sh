#!/bin/sh
# Compiles one glibc locale into a folder of the build's own, for LOCPATH, so that tests run
# programs (Wine among them) in it without installing it on the machine.
# Usage: make-locale.sh FOLDER NAME INPUT CHARMAP, e.g. build/locales zh_CN.GBK zh_CN GBK
set -e
folder=$1
name=$2
mkdir -p "$folder"
# localedef answers 1 for mere warnings: what counts is the compiled locale.
localedef --no-archive -i "$3" -f "$4" "$folder/$name" >/dev/null 2>&1 ||
    test -f "$folder/$name/LC_CTYPE"
