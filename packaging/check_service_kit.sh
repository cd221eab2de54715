#!/usr/bin/env bash
# Checks the service kit of the runtime package: the unit template under systemd-analyze verify
# (systemd cannot run here), the package installed and purged by dpkg in a scratch root (what
# it installs, that it installs nothing under /etc, that a purge removes exactly that and keeps
# the administrator's /etc/comid), and the maintainer scripts' calls of systemctl.
#
#   check_service_kit.sh DEB
set -euo pipefail

deb=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/comid-service-kit.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The unit as packaged, an instance of it, in a root holding the package and systemd's own
# targets: verify must say nothing (it warns of unknown keys and exits 0).
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
units=$unpacked/usr/lib/systemd/system
[ -f "$units/comid@.service" ] || fail "no comid@.service in $deb"
for unit in sysinit.target basic.target multi-user.target network.target shutdown.target \
    sockets.target paths.target timers.target slices.target -.slice system.slice local-fs.target \
    swap.target; do
    [ -e "/lib/systemd/system/$unit" ] && cp "/lib/systemd/system/$unit" "$units/"
done
# The manual page is checked where the package is made, not through man here.
said=$(systemd-analyze verify --man=no --root="$unpacked" comid@door1.service 2>&1) ||
    fail "systemd-analyze verify comid@door1.service: $said"
[ -z "$said" ] || fail "systemd-analyze verify comid@door1.service: $said"
echo "   systemd-analyze verify comid@door1.service: clean"

# dpkg in a root of its own: its maintainer scripts run outside it (DPKG_ROOT set, so they leave
# systemd alone), its dependencies are not there.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
in_root=(dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root)
"${in_root[@]}" -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; }
"${in_root[@]}" -L comid | sort >"$work/files"
grep -q '^/usr/lib/systemd/system/comid@.service$' "$work/files" || fail "the unit is not installed"
grep -q '^/usr/share/doc/comid/examples/60-comid-reader.rules$' "$work/files" ||
    fail "the udev rule example is not installed"
if grep -q '^/etc' "$work/files" || [ -n "$(find "$root/etc" -mindepth 1 2>/dev/null)" ]; then
    fail "the package installs under /etc: $(grep '^/etc' "$work/files" || find "$root/etc")"
fi
conffiles=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}' comid)
[ -z "$conffiles" ] || fail "the package has configuration files: $conffiles"

# The administrator's reader folder, made with the README's one line, and a comid.env.
mkdir -p "$root/etc/comid/door1" && cp -r "$root/usr/share/comid/config" "$root/etc/comid/door1/"
cp "$root/usr/share/doc/comid/examples/comid.env" "$root/etc/comid/door1/"
"$root/usr/bin/comid" check --no-open --root "$root/etc/comid/door1" >"$work/check.log" 2>&1 ||
    { cat "$work/check.log" >&2; fail "comid check on the folder made as the README says"; }
(cd "$root/etc/comid" && find . -type f -exec md5sum {} + | sort) >"$work/admin.before"

"${in_root[@]}" --purge comid >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o -path ./etc/comid -prune -o \
    \( -type f -o -type l \) -print)
[ -z "$left" ] || fail "left after the purge: $left"
(cd "$root/etc/comid" && find . -type f -exec md5sum {} + | sort) >"$work/admin.after"
cmp -s "$work/admin.before" "$work/admin.after" || fail "the purge changed /etc/comid"
echo "   dpkg install and purge in a scratch root: $(wc -l <"$work/files") paths, none under" \
     "/etc; the purge left only the administrator's /etc/comid"

# The maintainer scripts where systemd runs: a private /run that says so, systemctl recording
# what it is asked. Needs root for the mount namespace.
if [ "$(id -u)" -ne 0 ] || ! unshare --mount sh -c 'mount -t tmpfs none /run' 2>/dev/null; then
    echo "   maintainer scripts under systemd: skipped (needs root, and mount namespaces)"
    exit 0
fi
scripts=$work/control
dpkg-deb -e "$deb" "$scripts"
mkdir -p "$work/bin"
cat >"$work/bin/systemctl" <<'FAKE'
#!/bin/sh
echo "$*" >>"$SYSTEMCTL_LOG"
FAKE
chmod +x "$work/bin/systemctl"
run_scripts() {
    SYSTEMCTL_LOG=$work/systemctl.log PATH="$work/bin:$PATH" unshare --mount sh -c '
        set -e
        mount -t tmpfs none /run
        mkdir -p /run/systemd/system
        "$0/postinst" configure ""
        echo "-- upgraded" >>"$SYSTEMCTL_LOG"
        "$0/postinst" configure 1.0.0
        echo "-- removed" >>"$SYSTEMCTL_LOG"
        "$0/prerm" remove
        "$0/postrm" remove
        echo "-- purged" >>"$SYSTEMCTL_LOG"
        "$0/postrm" purge' "$scripts"
}
run_scripts || fail "the maintainer scripts failed"
expected="--system daemon-reload
-- upgraded
--system daemon-reload
--system try-restart comid@*.service
-- removed
--system stop comid@*.service
--system daemon-reload
-- purged
--system daemon-reload"
[ "$(cat "$work/systemctl.log")" = "$expected" ] ||
    fail "the maintainer scripts asked systemctl for:
$(cat "$work/systemctl.log")
not:
$expected"
echo "   maintainer scripts: reload on install, reload and restart running readers on upgrade," \
     "stop them on removal"
