#!/bin/sh
# Rebuilds the PE fixtures of the file-version tests (and the sample of the
# tour) with Debian's mingw-w64 binutils (package binutils-mingw-w64-x86-64):
# each fixture is a resource-only DLL linked from a version resource script.
# The committed files were made by this script; the tests do not run it.
#   usage: tests/data/pe/make_fixtures.sh   (from anywhere)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../../examples" && pwd)/data
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
WINDRES=x86_64-w64-mingw32-windres
LD=x86_64-w64-mingw32-ld
OBJCOPY=x86_64-w64-mingw32-objcopy

# version_rc <file version> <product version>: a version resource script.
version_rc() {
  cat <<RC
1 VERSIONINFO
FILEVERSION $1
PRODUCTVERSION $2
FILEOS 0x4
FILETYPE 0x2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "ProductName", "Vantor test fixture"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
}

# link <rc file> <output>: a 64-bit resource-only DLL.
link() {
  $WINDRES "$1" -O coff -o "$tmp/res.o"
  $LD --dll -e 0 --no-insert-timestamp -s -o "$2" "$tmp/res.o"
}

make_version() {  # make_version <name> <file version> <product version>
  version_rc "$2" "$3" > "$tmp/$1.rc"
  link "$tmp/$1.rc" "$here/$1.dll"
}

make_version product_1_2_0_0 "9,8,7,6" "1,2,0,0"
make_version product_1_2_3_0 "1,2,3,0" "1,2,3,0"
make_version product_1_2_0_4 "1,2,0,4" "1,2,0,4"
make_version product_0_0_0_1 "0,0,0,1" "0,0,0,1"
make_version product_0_0_0_0 "3,0,0,0" "0,0,0,0"
make_version product_65535 "65535,65535,65535,65535" "65535,65535,65535,65535"

# The same record in a 32-bit (PE32) image.
$OBJCOPY -I pei-x86-64 -O pei-i386 "$here/product_1_2_3_0.dll" "$here/product_1_2_3_0_pe32.dll"

# Resources, but no version resource.
printf '1 RCDATA { "no version here" }\n' > "$tmp/rcdata.rc"
link "$tmp/rcdata.rc" "$here/no_version.dll"

# No resource section at all.
printf '.text\nret\n' > "$tmp/empty.s"
x86_64-w64-mingw32-as "$tmp/empty.s" -o "$tmp/empty.o"
$LD --dll -e 0 --no-insert-timestamp -s -o "$here/no_resources.dll" "$tmp/empty.o"

# The tour's sample: a plug-in whose product is 2.5.1.0.
mkdir -p "$examples"
version_rc "2,5,1,17" "2,5,1,0" > "$tmp/sample.rc"
link "$tmp/sample.rc" "$examples/sample_plugin.dll"
