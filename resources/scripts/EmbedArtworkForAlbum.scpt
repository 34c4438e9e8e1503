#!/bin/sh
# Makes the album folder's "folder.jpg" the cover of every track in the folder, through kid3-cli
# (package kid3-cli).
# Called as: EmbedArtworkForAlbum.scpt quiveninput FOLDER
set -u

if [ "$#" -lt 2 ]; then
    echo "usage: $0 quiveninput FOLDER" >&2
    exit 2
fi
folder=$2

kid3=$(command -v kid3-cli 2>/dev/null) || kid3=
if [ -z "$kid3" ]; then
    echo "kid3-cli was not found: install the kid3-cli package to embed album artwork." >&2
    exit 1
fi
if [ ! -d "$folder" ]; then
    echo "There is no album folder at $folder" >&2
    exit 1
fi
if [ ! -f "$folder/folder.jpg" ]; then
    echo "The album folder $folder has no folder.jpg" >&2
    exit 1
fi
cd -- "$folder" || exit 1

status=0
for track in ./*; do
    [ -f "$track" ] || continue
    case $track in
    *.[mM][pP]3 | *.[fF][lL][aA][cC] | *.[mM]4[aA] | *.[oO][gG][gG] | *.[oO][pP][uU][sS] | *.[aA][iI][fF][fF] | *.[aA][iI][fF])
        "$kid3" -c "set picture:'folder.jpg' ''" "$track" || status=1
        ;;
    esac
done
exit $status
