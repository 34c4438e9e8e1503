#!/bin/sh
# Quiven's e-mail reports, delivered by the local sendmail so that the mail set-up (and any
# password it needs) stays in the user's own configuration.
#
# Called as: sendEmail.scpt quiveninput LINE
# LINE: address#word#syncs#bytesCopied#filesCopied#copiedText#bytesDeleted#filesDeleted#deletedText
# The word is "Synced" or "NotSynced"; sendEmailSwitch.scpt runs this script with
# QUIVEN_REPORT=switch, and the word is then the card to insert.
set -u

if [ "$#" -lt 2 ]; then
    echo "usage: $0 quiveninput LINE" >&2
    exit 2
fi

# Line breaks become spaces: no field can start a header line of its own.
rest=$(printf '%s' "$2" | tr '\r\n' '  ')
field=
next() {
    case $rest in
    *'#'*)
        field=${rest%%#*}
        rest=${rest#*#}
        ;;
    *)
        field=$rest
        rest=
        ;;
    esac
}
next; to=$field
next; word=$field
next; syncs=$field
next; next; filesCopied=$field
next; copiedText=$field
next; next; filesDeleted=$field
next; deletedText=$field

if [ -z "$to" ]; then
    echo "The report has no address." >&2
    exit 2
fi

if [ "${QUIVEN_REPORT:-}" = switch ]; then
    subject="Quiven: insert card $word"
    body="Quiven is waiting for the card $word. Please insert it to go on with the sync."
else
    subject="Quiven: $word"
    body="Quiven has finished a sync: $word."
fi

sendmail=$(command -v sendmail 2>/dev/null) || sendmail=
if [ -z "$sendmail" ] && [ -x /usr/sbin/sendmail ]; then
    sendmail=/usr/sbin/sendmail
fi
if [ -z "$sendmail" ]; then
    echo "No sendmail program was found on PATH or in /usr/sbin: install and set up a mail transfer agent to get Quiven's reports." >&2
    exit 1
fi

{
    printf 'To: %s\n' "$to"
    printf 'Subject: %s\n' "$subject"
    printf 'MIME-Version: 1.0\n'
    printf 'Content-Type: text/plain; charset=UTF-8\n'
    printf '\n'
    printf '%s\n\n' "$body"
    printf 'Copied: %s files, %s\n' "$filesCopied" "$copiedText"
    printf 'Deleted: %s files, %s\n' "$filesDeleted" "$deletedText"
    printf 'Syncs completed so far: %s\n' "$syncs"
} | "$sendmail" -i -- "$to"
