# Shared by the third_party/*/setup steps (sourced, not run).
#
# debian_source_fetch <work> <package> [version]
#   Downloads Debian's source package (the given version, or the newest in
#   bookworm and its updates) into <work>/download through a private deb-src
#   list, so the system's apt configuration stays untouched. apt checks the
#   files against the archive's signed index. Prints the version it fetched.
#
# debian_source_unpack <work> <package> <version> <upstream> <tree>
#   Unpacks the upstream tarball and Debian's patch set into <tree> and
#   applies Debian's own patches (security fixes among them).

debian_source_fetch() {
  local work="$1" package="$2" version="${3:-}"
  mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d" "$work/apt/cache" "$work/download"
  local list="$work/apt/sources.list"
  if [ ! -f "$list" ]; then
    # The same archive as the system's binary packages, as source.
    printf '%s\n' \
      "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
      "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main" \
      "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main" \
      >"$list"
  fi
  local apt_opts=(
    -o "Dir::Etc::SourceList=$list"
    -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache=$work/apt/cache"
    -o "Debug::NoLocking=1"
  )
  if [ -n "$version" ] && [ -f "$work/download/${package}_${version#*:}.dsc" ]; then
    echo "$version"
    return 0
  fi
  echo "$package: fetching source package ${version:-(newest)}" >&2
  apt-get "${apt_opts[@]}" -qq update >&2
  if [ -z "$version" ]; then
    version="$(apt-cache "${apt_opts[@]}" showsrc "$package" |
      sed -n 's/^Version: //p' | sort -V | tail -n 1)"
    [ -n "$version" ] || { echo "$package: no source package in the archive" >&2; return 1; }
  fi
  (cd "$work/download" &&
    apt-get "${apt_opts[@]}" -qq --download-only source "$package=$version" >&2) || {
    echo "$package: could not fetch source package $version" >&2
    return 1
  }
  echo "$version"
}

# The upstream tarball (.gz or .xz, as the package has it).
debian_source_orig() {
  ls "$1/download/${2}_${3}.orig.tar."* | grep -v '\.asc$' | head -n 1
}

debian_source_unpack() {
  local work="$1" package="$2" version="$3" upstream="$4" tree="$5"
  local orig
  orig="$(debian_source_orig "$work" "$package" "$upstream")"
  rm -rf "$tree" && mkdir -p "$tree"
  tar -xf "$orig" -C "$tree" --strip-components=1
  tar -xJf "$work/download/${package}_${version#*:}.debian.tar.xz" -C "$tree"
  if [ -f "$tree/debian/patches/series" ]; then
    local p
    while read -r p _; do
      case "$p" in ''|'#'*) continue ;; esac
      patch -s -p1 -d "$tree" <"$tree/debian/patches/$p" || {
        echo "$package: Debian's patch $p does not apply" >&2
        return 1
      }
    done <"$tree/debian/patches/series"
  fi
}

# sha256_check <file> <sha256>: fails loudly on a mismatch.
sha256_check() {
  echo "$2  $1" | sha256sum --quiet -c - || {
    echo "checksum mismatch for $1" >&2
    return 1
  }
}

# debian_source_newest <root> <package> <upstream> <orig sha256>
#   Puts the newest bookworm release of <package> (its patches carry the
#   security fixes) with Debian's patches applied into
#   <root>/build/third_party/<package>/src, checking the upstream tarball.
#   Does nothing when the tree is already there.
debian_source_newest() {
  local root="$1" package="$2" upstream="$3" orig_sha256="$4"
  local work="$root/build/third_party/$package"
  local dest="$work/src" version
  if [ -f "$dest/.stamp" ]; then
    echo "$package: sources up to date ($(cat "$dest/.stamp"))"
    return 0
  fi
  version="$(debian_source_fetch "$work" "$package")"
  case "$version" in
    "$upstream"-*) ;;
    *) echo "$package: the archive offers $version, not upstream $upstream" >&2; return 1 ;;
  esac
  sha256_check "$(debian_source_orig "$work" "$package" "$upstream")" "$orig_sha256"
  rm -rf "$dest"
  debian_source_unpack "$work" "$package" "$version" "$upstream" "$work/unpack"
  mv "$work/unpack" "$dest"
  echo "$version" >"$dest/.stamp"
  echo "$package: sources of $version in ${dest#$root/}"
}
