#pragma once
// How a card tells two names apart, and how a name that is taken gets a number.
//
// A memory card's file system (exFAT, like FAT32 and the storages of most MTP players) compares
// names without case, through the up-case table its formatter wrote: two names are one file when
// each UTF-16 unit of the one up-cases to the unit of the other at the same place. Nothing is
// normalised, so a precomposed "é" and "e" with a combining accent are two files, and the table is
// older and narrower than Unicode's own case mappings: the Kelvin sign and "k", the dotless "ı"
// and "i", "ß" and "ẞ" are all two files, while "σ" and "ς" are one. The side databases key their
// rows by cardNameKey on both sides, the library's and the card's, so that one row stands for one
// file on the card: a key that merged two of the card's files would lose a track, and a key that
// split one would put two tracks into one file.

#include <QString>

#include <functional>

namespace core {

// The name in the one form every spelling of the same card file has: each unit up-cased by the
// table exFAT formatters write, and then, where the table pairs it with one, the lower-case
// letter of the pair (so keys read as the lower-cased paths they mostly are). Surrogates stay.
QString cardNameKey(const QString& name);

// The text a numbered name gets after its stem, as a file manager numbers a copy (" (2)"),
// in the form the sanitiser leaves of it: where the strip level takes out the brackets, " 2".
QString numberMark(int number, const std::function<QString(const QString&)>& sanitise);

// The path with the mark put in front of its file name's extension ("a/b.mp3" -> "a/b (2).mp3");
// a name without an extension, or only one, gets it at its end.
QString withNumberMark(const QString& path, const QString& mark);

} // namespace core
