#!/bin/sh
# Replaces the cover of one FLAC file with a picture, through metaflac (package flac).
# Called as: EmbedArtworkForFLAC.scpt quiveninput "PICTURE#FLACFILE"
# The text is split at its first "#": the picture's path holds none, the FLAC file's path may.
set -u

if [ "$#" -lt 2 ]; then
    echo "usage: $0 quiveninput PICTURE#FLACFILE" >&2
    exit 2
fi
case $2 in
*'#'*) ;;
*)
    echo "Expected PICTURE#FLACFILE, got: $2" >&2
    exit 2
    ;;
esac
picture=${2%%#*}
flac=${2#*#}

if ! command -v metaflac >/dev/null 2>&1; then
    echo "metaflac was not found: install the flac package to embed covers in FLAC files." >&2
    exit 1
fi
if [ ! -f "$picture" ]; then
    echo "There is no picture at $picture" >&2
    exit 1
fi
if [ ! -f "$flac" ]; then
    echo "There is no FLAC file at $flac" >&2
    exit 1
fi
# A relative name starting with "-" would read as an option.
case $flac in /*) ;; *) flac=./$flac ;; esac
case $picture in /*) ;; *) picture=./$picture ;; esac

# metaflac's picture argument names the file last, after four fields (type 3: the front cover).
metaflac --remove --block-type=PICTURE "$flac" &&
    metaflac --import-picture-from="3||||$picture" "$flac"
