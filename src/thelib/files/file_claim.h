#pragma once
// Outputs under names that are free at the instant they are taken: the name is claimed by the
// operation that puts the file or folder there, never looked up first, so two writers (or a user
// saving a file meanwhile) never replace each other's files.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/files/file_io.h"
#include "thelib/result.h"

namespace thelib::file_claim {

// The file name itself for 0, else "<stem>-<n>.<ext>" ("<name>-<n>" without an extension, and
// "<name>-<n>" for a name whose only dot leads, as ".bashrc").
std::string numbered_file_name(std::string_view name, int n);

// Puts the finished file `from` under `wanted`, or under the first of "<stem>-1.<ext>",
// "<stem>-2.<ext>" … free at that instant; a file already there is never replaced. Renamed where
// the file system can rename without replacing, else hard-linked (a link never replaces) and the
// old name removed; across file systems copied whole into a draft beside the name, which then
// takes it, so that a stopped move leaves no part of a file there. Answers the name taken; `from`
// is gone then, and stays where it was on failure.
Result<std::string> move_to_unused_name(const std::string& from, const std::string& wanted);

// Gives the draft the name `wanted`, or the first of "<stem>-1.<ext>" … free at that instant.
Result<std::string> claim_unused_name(DraftFile& draft, const std::string& wanted);

// Creates the folder `wanted`, or the first of "<name>-1", "<name>-2" … that does not exist at
// that instant. Answers the folder made.
Result<std::string> make_unused_dir(const std::string& wanted);

// Gives the draft folder the name `wanted`, or the first of "<name>-1", "<name>-2" … free at that
// instant, as make_unused_dir numbers them.
Result<std::string> claim_unused_dir_name(DraftFolder& folder, const std::string& wanted);

// Moves a set of pieces "<base>.<suffix>" (split pieces: "a.txt.001", "a.txt.002" …) into
// `dir` under one base free for all of them: "<base>", else "<stem>-1.<ext>" …. When one name of
// a base is taken, the pieces moved so far go back and the next base is tried. The name after the
// last piece must not exist either (a join would take it in), though it is not claimed. Answers
// the new paths in the order given.
Result<std::vector<std::string>> move_pieces_to_unused_names(const std::vector<std::string>& pieces,
                                                             const std::string& dir);

// Tests only: `hook` runs with each name just before it is claimed, so that a test can take the
// name at the last moment; and the ways of moving can be narrowed to the fallbacks.
enum class Way { any, link, copy };
void set_before_claim_for_tests(std::function<void(const std::string&)> hook);
void force_way_for_tests(Way way);

}  // namespace thelib::file_claim
