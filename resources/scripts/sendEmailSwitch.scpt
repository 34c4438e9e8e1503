#!/bin/sh
# Quiven's card-swap report: the delivery of sendEmail.scpt with the card's subject.
# Called as: sendEmailSwitch.scpt quiveninput LINE (the card to insert as the second field).
QUIVEN_REPORT=switch
export QUIVEN_REPORT
exec "$(dirname -- "$0")/sendEmail.scpt" "$@"
