#!/usr/bin/env bash
# Cross-builds the Windows edition (everything but the desktop windows) with
# mingw-w64 into build-windows/:  scripts/build-windows.sh [cmake options...]
#
# The libraries Debian has no Windows build of are prepared once into a cache
# folder outside the tree ($STROVIK_WINDOWS_DEPS, default
# ~/.cache/strovik-windows) and reused while present:
#   curl/      libcurl, static, TLS through Schannel, only HTTP(S), SMTP(S)
#              and POP3(S), from Debian's curl source;
#   include/   httplib.h (the single header of Debian's cpp-httplib source)
#              and links to the header-only nlohmann and fmt of the host, so
#              that /usr/include itself never reaches the compiler.
# GoogleTest is built with the project from /usr/src/googletest.
# $STROVIK_TARGETS, when set, names the targets to build (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=${STROVIK_WINDOWS_DEPS:-$HOME/.cache/strovik-windows}
toolchain=$root/cmake/mingw-w64-posix.cmake
jobs=${STROVIK_JOBS:-2}
mkdir -p "$deps/include"

# The cross compiler and Wine are not part of the Linux set-up: they come
# here, the first time.
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
    apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix wine wine64
fi

# The Debian source packages come through a deb-src entry that lives only
# while they are fetched.
fetch_sources() {
    local list=/etc/apt/sources.list.d/strovik-windows-src.sources
    local work=$1
    shift
    cat >"$list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    trap 'rm -f '"$list"'; apt-get update -qq || true' EXIT
    apt-get update -qq
    (cd "$work" && apt-get source -qq "$@")
    rm -f "$list"
    trap - EXIT
    apt-get update -qq || true
}

# Raised whenever the recipe below changes, so that an older cache is rebuilt.
curl_recipe=2
need_curl=0
[[ -f $deps/curl/lib/libcurl.a && $(cat "$deps/curl/recipe" 2>/dev/null) == "$curl_recipe" ]] || need_curl=1
need_httplib=0
[[ -f $deps/include/httplib.h ]] || need_httplib=1
if ((need_curl || need_httplib)); then
    started=$SECONDS
    work=$(mktemp -d)
    packages=()
    ((need_curl)) && packages+=(curl)
    ((need_httplib)) && packages+=(cpp-httplib)
    fetch_sources "$work" "${packages[@]}"
    if ((need_httplib)); then
        cp "$work"/cpp-httplib-*/httplib.h "$deps/include/httplib.h.part"
        mv "$deps/include/httplib.h.part" "$deps/include/httplib.h"
    fi
    if ((need_curl)); then
        source_dir=$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n1)
        rm -rf "$deps/curl" "$deps/curl-build"
        off=()
        for protocol in DICT FILE FTP GOPHER IMAP LDAP LDAPS MQTT RTSP SMB TELNET TFTP; do
            off+=("-DCURL_DISABLE_$protocol=ON")
        done
        cmake -S "$source_dir" -B "$deps/curl-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/curl" \
            -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
            -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
            -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
            -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF \
            `# Schannel trusts the Windows store; no certificate file of this host` \
            -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
            "${off[@]}" >"$deps/curl-configure.log"
        ninja -C "$deps/curl-build" -j"$jobs" install >"$deps/curl-build.log"
        rm -rf "$deps/curl-build"
        echo "$curl_recipe" >"$deps/curl/recipe"
    fi
    rm -rf "$work"
    echo "Windows dependencies prepared in $((SECONDS - started)) s: $deps"
fi
for header in nlohmann fmt; do
    ln -sfn "/usr/include/$header" "$deps/include/$header"
done

[[ ${1:-} == --deps-only ]] && exit 0

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DSTROVIK_WINDOWS_DEPS="$deps" -DSTROVIK_BUILD_GUI=OFF -DSTROVIK_WERROR=ON "$@" >/dev/null
ninja -C build-windows -j"$jobs" ${STROVIK_TARGETS:-}
