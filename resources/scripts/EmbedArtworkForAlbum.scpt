#!/bin/sh
# Embeds the covers Quiven made into the music files of one album folder, through kid3-cli
# (package kid3-cli).
#
# Called as: EmbedArtworkForAlbum.scpt quiveninput FOLDER [COVER [TRACK...]]
#
# Quiven keeps no cover beside the music: its library scan makes one per artist and album in its
# album-art cache. Quiven hands over the cover it made for the tracks of FOLDER (COVER) and those
# tracks (TRACK...), and this script embeds COVER in each of them as its front cover; with COVER
# and no TRACK, in every music file directly in FOLDER. Called with FOLDER alone, the script finds
# each file's cover from its artist and album tags, as the cache names it by the library's
# "Artist" and "Album":
#   ${XDG_CACHE_HOME:-$HOME/.cache}/com.kel-vor.Quiven/albumart/ARTIST/ALBUM/folder.jpg
# where each of ARTIST and ALBUM is the name's ASCII letters followed by "-" and bytes 1, 3, 5 and
# 7 of the MD5 digest of its UTF-8 text in upper-case hex; a tag that differs from the library's
# text (a leading "The" the library ignores, an artist the library lacks) finds no cover there. A
# file that already carries a picture keeps it: it may be larger than the cache's copy, or another
# picture the user chose.
#
# What goes wrong is told to Quiven on standard output, one line each, in the form that
# src/media/artworkembedding.h defines and shows in the log window:
#   quiven-log: TEXT
#   quiven-log: FILE: folder.jpg: No such file or directory    (no cover was found for FILE)
# Any other output is a summary for Quiven's log. The exit status is 0 when nothing went wrong.
#
# FOLDER and every name in it are data: they are only ever whole arguments, never part of a
# kid3-cli command (those can run programs), and tags only choose a cache name made of letters,
# digits and "-".
set -u

marker='quiven-log: '
# One line for the log window; line breaks inside the text would start lines of their own.
tell() {
    printf '%s%s\n' "$marker" "$(printf '%s' "$1" | tr '\r\n' '  ')"
}

if [ "$#" -lt 2 ] || [ "$1" != quiveninput ]; then
    tell "EmbedArtworkForAlbum.scpt was called without an album folder."
    exit 2
fi
folder=$2
givenCover=
if [ "$#" -ge 3 ]; then
    givenCover=$3
    if [ -z "$givenCover" ]; then
        tell "No cover was named for $folder: no artwork was embedded."
        exit 2
    fi
fi
# What remains are the tracks to tag; with none named, every file of the folder.
if [ "$#" -ge 3 ]; then
    shift 3
else
    shift 2
fi
if [ "$#" -eq 0 ]; then
    set -- "$folder"/*
fi

case $folder in
/*) ;;
*)
    tell "The album folder $folder is not a full path: no artwork was embedded."
    exit 2
    ;;
esac
if [ ! -d "$folder" ]; then
    tell "There is no album folder at $folder"
    exit 1
fi

kid3=$(command -v kid3-cli 2>/dev/null) || kid3=
if [ -z "$kid3" ]; then
    tell "kid3-cli was not found: install the kid3-cli package to embed album artwork."
    exit 1
fi

# The cache folder as Quiven finds it: XDG_CACHE_HOME only when it is a full path.
case ${XDG_CACHE_HOME:-} in
/*) cacheHome=$XDG_CACHE_HOME ;;
*)
    if [ -z "${HOME:-}" ]; then
        tell "HOME is not set, so the album-art cache cannot be found: no artwork was embedded."
        exit 1
    fi
    cacheHome=$HOME/.cache
    ;;
esac
artCache=$cacheHome/com.kel-vor.Quiven/albumart

# kid3-cli reads picture paths inside its commands, with its own quoting: the working folder's
# name must hold nothing that quoting could change.
safePath() {
    case $1 in
    /*) ;;
    *) return 1 ;;
    esac
    case $1 in
    *[!A-Za-z0-9/._-]*) return 1 ;;
    esac
    return 0
}
work=$(mktemp -d 2>/dev/null) || work=
if [ -z "$work" ] || ! safePath "$work"; then
    [ -n "$work" ] && rm -rf -- "$work"
    work=$(mktemp -d /tmp/quiven-embed.XXXXXX 2>/dev/null) || work=
fi
if [ -z "$work" ] || ! safePath "$work"; then
    tell "No private working folder could be made in /tmp: no artwork was embedded in $folder"
    exit 1
fi
trap 'rm -rf -- "$work"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# The cache's name for an artist or album.
cacheName() {
    letters=$(printf '%s' "$1" | LC_ALL=C tr -cd 'A-Za-z')
    digest=$(printf '%s' "$1" | md5sum | cut -c3-4,7-8,11-12,15-16 | tr 'a-f' 'A-F')
    printf '%s-%s' "$letters" "$digest"
}

# kid3-cli's own words, on one line.
oneLine() {
    tr '\r\n' '  ' <"$1" | sed 's/  */ /g; s/^ //; s/ $//'
}

status=0
files=0
embedded=0
kept=0
for track in "$@"; do
    [ -f "$track" ] || continue
    case $track in
    *.[mM][pP]3 | *.[fF][lL][aA][cC] | *.[mM]4[aA] | *.[oO][gG][gG] | *.[oO][pP][uU][sS] | *.[aA][iI][fF][fF] | *.[aA][iI][fF]) ;;
    *) continue ;;
    esac
    files=$((files + 1))
    rm -f -- "$work/present" "$work/check" "$work/cover.jpg"

    # The picture the file has now is saved aside. Without a cover handed over, the file's own
    # tags name it; kid3-cli prints nothing for a tag the file lacks, so each is read on its own.
    if [ -n "$givenCover" ]; then
        if ! "$kid3" -c "get picture:'$work/present'" "$track" >/dev/null 2>"$work/errors"; then
            tell "Could not read the tags of $track: $(oneLine "$work/errors")"
            status=1
            continue
        fi
    elif ! artist=$("$kid3" -c 'get artist' "$track" 2>"$work/errors") ||
        ! album=$("$kid3" -c 'get album' -c "get picture:'$work/present'" "$track" 2>>"$work/errors"); then
        tell "Could not read the tags of $track: $(oneLine "$work/errors")"
        status=1
        continue
    fi
    if [ -s "$work/present" ]; then
        kept=$((kept + 1))
        continue
    fi

    if [ -n "$givenCover" ]; then
        cover=$givenCover
    else
        cover=$artCache/$(cacheName "$artist")/$(cacheName "$album")/folder.jpg
    fi
    if [ ! -s "$cover" ]; then
        tell "$track: folder.jpg: No such file or directory"
        status=1
        continue
    fi
    if ! cp -- "$cover" "$work/cover.jpg"; then
        tell "Could not read the cover $cover for $track"
        status=1
        continue
    fi

    "$kid3" -c "set picture:'$work/cover.jpg' ''" "$track" >"$work/errors" 2>&1
    # kid3-cli's exit status does not tell every failure: the picture is read back from the file.
    "$kid3" -c "get picture:'$work/check'" "$track" >/dev/null 2>>"$work/errors"
    if cmp -s -- "$work/check" "$work/cover.jpg"; then
        embedded=$((embedded + 1))
    else
        why=$(oneLine "$work/errors")
        tell "Could not embed the cover in $track${why:+: $why}"
        status=1
    fi
done

printf 'Embedded the cover in %s of %s music files in %s; %s already had a picture.\n' "$embedded" "$files" "$folder" "$kept"
exit $status
