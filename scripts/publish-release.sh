#!/usr/bin/env bash
# The maker's release tool: makes the signing key and publishes a signed update.
#
#   publish-release.sh keygen KEYFILE
#       Writes a new Ed25519 private key to KEYFILE (PEM, mode 0600; an existing file is never
#       overwritten) and prints the public key, base64 of its 32 bytes, as the last line. Build
#       the program with -DKAVO_UPDATE_PUBLIC_KEY=<that line> so that it trusts the key. Keep the
#       private key outside the repository.
#
#   publish-release.sh publish --key KEYFILE --app APP_FOLDER --url-base URL --out DIR
#                              [--note TEXT]...
#       Signs a copy of APP_FOLDER (a folder whose name ends in ".app", with its version in
#       Info.ini, group [Bundle], key ShortVersion): the folder "Signature" inside the copy gets
#       the manifest of every entry and its Ed25519 signature. Packs the copy as
#       "<name>-<version>.tar.xz" (blanks in the name become "-") and writes the feed "kavo.json"
#       for that version: url = URL + "/" + the image's name, its size and SHA-256, and the notes.
#       DIR must be empty or not exist yet; afterwards it holds exactly those two files. The
#       original folder is not changed.
#
# Needs only bash, coreutils, openssl, tar and xz; works from any folder and in any locale.
set -euo pipefail
export LC_ALL=C

prog=${0##*/}
work=''

die() {
  printf '%s: %s\n' "$prog" "$*" >&2
  exit 1
}

usage() {
  cat >&2 <<EOF
usage: $prog keygen KEYFILE
       $prog publish --key KEYFILE --app APP_FOLDER --url-base URL --out DIR [--note TEXT]...
EOF
  exit 2
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || die "this tool needs '$tool', which is not installed"
  done
}

# Base64 of the raw 32-byte public key of the Ed25519 private key in $1. Its DER form is a fixed
# 12-byte header followed by the key.
public_key() {
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w 0
  printf '\n'
}

cmd_keygen() {
  [ $# -eq 1 ] || usage
  local key=$1
  [ -e "$key" ] && die "$key already exists; a signing key is never overwritten"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key" 2>/dev/null) ||
    die "couldn't write the key to $key"
  chmod 600 "$key"
  echo "Wrote the private key to $key. Keep it secret and outside the repository."
  echo "Build the program with -DKAVO_UPDATE_PUBLIC_KEY=<the line below> to trust it:"
  public_key "$key"
}

# The value of ShortVersion in the [Bundle] group of the info file $1 (blanks around it removed).
short_version() {
  local line key value in_bundle=0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    if [[ $line == \[* ]]; then
      [[ $line == "[Bundle]" ]] && in_bundle=1 || in_bundle=0
      continue
    fi
    if [ "$in_bundle" != 1 ] || [[ $line != *=* ]]; then continue; fi
    key=${line%%=*}
    key=${key%"${key##*[![:space:]]}"}
    [ "$key" = ShortVersion ] || continue
    value=${line#*=}
    value=${value#"${value%%[![:space:]]*}"}
    printf '%s' "$value"
    return 0
  done <"$1"
  return 0
}

# True when a link at relative path $1 with target $2 stays inside the app folder: a relative
# target whose ".." steps all come first and climb no higher than the folder holding the link.
# The program's verifier applies the same rule.
link_inside() {
  local path=$1 target=$2 slashes depth climbing=1 piece
  [ -n "$target" ] && [[ $target != /* ]] || return 1
  slashes=${path//[!\/]/}
  depth=${#slashes}
  local -a pieces
  IFS=/ read -r -a pieces <<<"$target"
  for piece in "${pieces[@]}"; do
    case $piece in
      ..)
        [ "$climbing" = 1 ] && [ "$depth" -gt 0 ] || return 1
        depth=$((depth - 1))
        ;;
      '' | .) ;;
      *) climbing=0 ;;
    esac
  done
  return 0
}

# JSON string literal of $1.
json_string() {
  local s=$1 out='' c i code
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  s=${s//$'\t'/\\t}
  if [[ $s == *[[:cntrl:]]* ]]; then
    for ((i = 0; i < ${#s}; i++)); do
      c=${s:i:1}
      if [[ $c == [[:cntrl:]] ]]; then
        printf -v code '\\u%04x' "'$c"
        out+=$code
      else
        out+=$c
      fi
    done
    s=$out
  fi
  printf '"%s"' "$s"
}

# Writes the manifest of the app folder in the current folder to standard output. Entries are
# sorted into kinds first with shell built-ins; modes, sizes and digests then come from one stat
# and one sha256sum per batch of paths, not one process per file.
write_manifest() {
  local p target i j size mode
  local -a lines=() dirs=() files=() part=() info=() sums=()
  shopt -s globstar dotglob nullglob
  for p in **; do
    case $p in Signature | Signature/*) continue ;; esac
    [[ $p == *[[:cntrl:]]* ]] && die "'$p' has a control character in its name"
    if [ -L "$p" ]; then
      target=$(readlink -- "$p")
      [[ $target == *[[:cntrl:]]* ]] && die "the link '$p' has a control character in its target"
      link_inside "$p" "$target" || die "the link '$p' points outside the app folder ($target)"
      lines+=("$p"$'\t'l$'\t'"$target")
    elif [ -d "$p" ]; then
      dirs+=("$p")
    elif [ -f "$p" ]; then
      files+=("$p")
    else
      die "'$p' is neither a file, a folder nor a symbolic link"
    fi
  done
  shopt -u globstar dotglob nullglob

  local batch=256
  for ((i = 0; i < ${#dirs[@]}; i += batch)); do
    part=("${dirs[@]:i:batch}")
    mapfile -d '' -t info < <(stat --printf '%a\0' -- "${part[@]}")
    [ "${#info[@]}" -eq "${#part[@]}" ] || die "couldn't read the folders' modes"
    for j in "${!part[@]}"; do lines+=("${part[j]}"$'\t'd$'\t'"${info[j]}"); done
  done
  for ((i = 0; i < ${#files[@]}; i += batch)); do
    part=("${files[@]:i:batch}")
    mapfile -d '' -t info < <(stat --printf '%s %a\0' -- "${part[@]}")
    # -z ends each line with a NUL and leaves names unescaped; the digest is the first 64 bytes.
    mapfile -d '' -t sums < <(sha256sum -z -- "${part[@]}")
    if [ "${#info[@]}" -ne "${#part[@]}" ] || [ "${#sums[@]}" -ne "${#part[@]}" ]; then
      die "couldn't read the files"
    fi
    for j in "${!part[@]}"; do
      size=${info[j]% *}
      mode=${info[j]#* }
      lines+=("${part[j]}"$'\t'f$'\t'"$mode"$'\t'"$size"$'\t'"${sums[j]:0:64}")
    done
  done

  printf 'kavo-manifest 1\n.\td\t%s\n' "$(stat -c %a .)"
  # A tab sorts before every byte a path may hold, so sorting the lines sorts the paths.
  if [ "${#lines[@]}" -gt 0 ]; then printf '%s\n' "${lines[@]}" | sort; fi
}

cmd_publish() {
  local key='' app='' url_base='' out=''
  local -a notes=()
  while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
      --key) key=$2 ;;
      --app) app=$2 ;;
      --url-base) url_base=$2 ;;
      --out) out=$2 ;;
      --note) [ -n "$2" ] && notes+=("$2") ;;
      *) usage ;;
    esac
    shift 2
  done
  if [ -z "$key" ] || [ -z "$app" ] || [ -z "$url_base" ] || [ -z "$out" ]; then usage; fi
  need_tools openssl tar xz sha256sum stat realpath mktemp

  [ -r "$key" ] || die "can't read the key $key"
  openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q 'ED25519 Private-Key' ||
    die "$key is not an Ed25519 private key"
  key=$(realpath -- "$key")
  if [ ! -d "$app" ] || [ -L "$app" ]; then die "$app is not a folder"; fi
  app=$(realpath -- "$app")
  local name=${app##*/}
  [[ $name == *.app ]] || die "the app folder's name must end in .app ($name)"
  [[ $name != -* ]] || die "the app folder's name must not start with '-'"
  [ -f "$app/Info.ini" ] || die "$app has no Info.ini"
  local version
  version=$(short_version "$app/Info.ini")
  [ -n "$version" ] || die "$app/Info.ini has no ShortVersion in its [Bundle] group"
  [[ $version =~ ^[A-Za-z0-9._+-]+$ ]] || die "the version '$version' can't be part of a file name"
  out=$(realpath -m -- "$out")
  if [ -e "$out" ]; then
    [ -d "$out" ] || die "$out is not a folder"
    [ -z "$(ls -A -- "$out")" ] || die "$out must be empty"
  fi

  # Global, so that the exit trap still sees it after this function has returned.
  work=$(mktemp -d "${TMPDIR:-/tmp}/publish-release.XXXXXXXX")
  trap 'rm -rf -- "$work"' EXIT
  mkdir "$work/stage" "$work/out"
  cp -a -- "$app" "$work/stage/$name" || die "couldn't copy $app"
  rm -rf -- "$work/stage/$name/Signature"

  (
    cd "$work/stage/$name"
    write_manifest >"$work/manifest"
  ) || exit 1
  mkdir -- "$work/stage/$name/Signature"
  mv -- "$work/manifest" "$work/stage/$name/Signature/manifest"
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/stage/$name/Signature/manifest" \
    -out "$work/stage/$name/Signature/manifest.sig" || die "couldn't sign the manifest"
  [ "$(stat -c %s -- "$work/stage/$name/Signature/manifest.sig")" = 64 ] ||
    die "the signature has an unexpected size"

  local stem=${name%.app}
  local image="${stem// /-}-$version.tar.xz"
  XZ_OPT=${XZ_OPT:--6 -T0} tar -C "$work/stage" --sort=name --owner=0 --group=0 --numeric-owner \
    -c -J -f "$work/out/$image" -- "$name" || die "couldn't pack the image"
  local size sha
  size=$(stat -c %s -- "$work/out/$image")
  sha=$(sha256sum <"$work/out/$image")
  sha=${sha%% *}

  local note first=1
  {
    printf '{\n  "version": %s,\n' "$(json_string "$version")"
    printf '  "url": %s,\n' "$(json_string "${url_base%/}/$image")"
    printf '  "sha256": "%s",\n  "size": %s,\n  "notes": [' "$sha" "$size"
    for note in "${notes[@]}"; do
      [ "$first" = 1 ] || printf ','
      first=0
      printf '\n    %s' "$(json_string "$note")"
    done
    [ "$first" = 1 ] || printf '\n  '
    printf ']\n}\n'
  } >"$work/out/kavo.json"

  mkdir -p -- "$out"
  mv -- "$work/out/$image" "$out/$image"
  mv -- "$work/out/kavo.json" "$out/kavo.json"
  echo "$out/$image"
  echo "$out/kavo.json"
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
  keygen) need_tools openssl base64 tail && cmd_keygen "$@" ;;
  publish) cmd_publish "$@" ;;
  *) usage ;;
esac
