// The console's table of commands is the one list: each command's help comes
// from it, and the manual page and the completion describe every command and
// option in it, so that a command or an option added to the table and left
// out of either fails here.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "brenvald/signing_core/console/console_table.h"
#include "tests/support/test_process.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// The macros are paths set by the build. The program comes from the build's output, while the
// manual page and the completion are read from the source tree, so no installed copy is looked at.
const std::string kProgram = std::string(BRENVALD_BIN_DIR) + "/brenvald-sign";
const std::string kSourceDir = std::string(BRENVALD_TESTS_DIR) + "/..";
const std::string kCompletion = kSourceDir + "/completion/brenvald-sign";

Ran program(const std::vector<std::string>& args) { return run_captured(kProgram, args); }

// What the completion offers for the words typed, the last one being completed.
std::set<std::string> completed(const std::vector<std::string>& words) {
    // The words reach bash as positional parameters, so nothing in them needs escaping. For
    // {"brenvald-sign", "help", ""} the script holds ("$1" "$2" "$3" ) with COMP_CWORD=2, and the
    // empty last word stays a word of its own.
    std::string script = "source \"$0\"; COMP_WORDS=(";
    // After bash -c and its script, the next argument becomes $0, here the completion file that
    // the script sources. The empty third element keeps the script's place until the loop has
    // built it.
    std::vector<std::string> argv = {"/bin/bash", "-c", "", kCompletion};
    for (std::size_t i = 0; i < words.size(); ++i) {
        script += "\"$" + std::to_string(i + 1) + "\" ";
        argv.push_back(words[i]);
    }
    // COMP_CWORD counts from zero, so it is the last word's index. The list of words must not be
    // empty, or the subtraction would wrap around. The completion function is called directly,
    // which needs no interactive shell.
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _brenvald_sign; printf '%s\\n' \"${COMPREPLY[@]}\"";
    argv[2] = script;
    std::string out;
    EXPECT_EQ(run_program(argv, &out, nullptr), 0);
    std::set<std::string> offered;
    std::istringstream in(out);
    // With nothing to offer, printf still prints one blank line. Dropping blank lines turns that
    // into an empty set.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offered.insert(line);
    return offered;
}

// The manual page's text of one part: from `start` to the next section or
// subsection; roff's "\-" read as "-".
std::string manual_part(const std::string& start) {
    std::string page = slurp(kSourceDir + "/man/brenvald-sign.1");
    // Only the backslash is erased, so the dash stays and the search ends once no pair is left.
    for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
    const std::size_t from = page.find(start);
    // An empty result means that the page lacks the part; the caller tells a missing section by
    // it.
    if (from == std::string::npos) return {};
    // npos is the largest value, so min picks whichever heading is found, and npos is left only
    // when the part runs to the end of the page. A section with subsections is cut at the first of
    // them.
    const std::size_t end = std::min(page.find("\n.SS ", from + 1), page.find("\n.SH ", from + 1));
    return page.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

TEST(ConsoleTable, EachCommandHasItsOwnHelpWithItsOptions) {
    Ran full = program({"--help"});
    EXPECT_EQ(full.status, 0);
    for (const ConsoleCommand& c : console_commands()) {
        SCOPED_TRACE(c.name);
        // The spaces on both sides keep a name from being found inside a longer one.
        EXPECT_NE(full.out.find(std::string("  ") + c.name + " "), std::string::npos);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {c.name, "--help"}, {c.name, "-h"}, {"help", c.name}}) {
            Ran r = program(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, c.usage);  // one text, however it is asked for
        }
        const std::string usage = c.usage;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the usage begins with this line.
        EXPECT_EQ(usage.rfind(std::string("Usage: brenvald-sign ") + c.name + " ", 0), 0u) << usage;
        EXPECT_NE(usage.find("Exit status:"), std::string::npos);
        for (const OptionSpec& o : c.options) {
            // A zero short_name means that the option has none. The long name is used as it
            // stands, dashes included: q with --quiet is looked for as "-q, --quiet".
            const std::string named = o.short_name ? std::string("-") + o.short_name + ", " +
                                                         o.long_name
                                                   : std::string(o.long_name);
            EXPECT_NE(usage.find(named), std::string::npos) << named;
        }
    }
    // Cutting the text here keeps a number in the commands' part from counting as an exit status.
    // If the heading were missing, substr would throw and the test would fail.
    const std::string exits = full.out.substr(full.out.find("Exit status:"));
    for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 "})
        EXPECT_NE(exits.find(code), std::string::npos) << code;
}

TEST(ConsoleTable, ManualPageAndCompletionKnowEveryCommandAndOption) {
    const std::string commands = manual_part(".SH COMMANDS");
    std::set<std::string> names;
    for (const ConsoleCommand& c : console_commands()) names.insert(c.name);
    // The sets must be equal, so a word offered beyond the list fails as well as one left out. The
    // options before a command are spelled out here, so a new one must be added by hand.
    EXPECT_EQ(completed({"brenvald-sign", ""}),
              [&] {
                  // A copy, since the last completion check needs the command names without the
                  // options.
                  std::set<std::string> all = names;
                  all.insert({"--version", "-q", "--quiet", "-v", "--verbose", "--debug", "-h",
                              "--help"});
                  return all;
              }());
    for (const ConsoleCommand& c : console_commands()) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(commands.find(std::string(".TP\n.B ") + c.name + "\n"), std::string::npos)
            << "the manual's COMMANDS do not describe it";
        // A lone dash asks for the options. The check below looks only for the table's forms, so
        // the completion may offer others too.
        std::set<std::string> offered = completed({"brenvald-sign", c.name, "-"});
        // The line end after the name stops it from matching the heading of a longer name.
        const std::string options = manual_part(std::string(".SS ") + c.name + "\n");
        // A command without options needs no subsection of its own.
        if (!c.options.empty()) {
            ASSERT_NE(options, "") << "the manual has no options for it";
        }
        for (const OptionSpec& o : c.options) {
            std::vector<std::string> forms = {o.long_name};
            if (o.short_name) forms.push_back(std::string("-") + o.short_name);
            for (const std::string& form : forms) {
                EXPECT_TRUE(offered.count(form)) << form << " is not completed";
                EXPECT_NE(options.find(form), std::string::npos)
                    << form << " is not in the manual";
            }
        }
    }
    // After "help" only command names may follow; an option offered there would break the
    // equality.
    EXPECT_TRUE(completed({"brenvald-sign", "help", ""}) == names);

    // Without groff on the machine the pages' formatting is left unchecked. With it, a warning
    // fails the test even at exit status 0, as the error output must be empty.
    if (run_program({"/bin/sh", "-c", "command -v groff"}, nullptr, nullptr) == 0) {
        for (const char* name : {"brenvald-sign.1", "brenvald.1"}) {
            std::string out, err;
            EXPECT_EQ(run_program({"/usr/bin/groff", "-k", "-man", "-ww", "-z", "-Tutf8",
                                   kSourceDir + "/man/" + name},
                                  &out, &err),
                      0);
            EXPECT_EQ(err, "") << name;
        }
    }
}
