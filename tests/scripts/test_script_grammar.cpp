// Every script the engine generates, read by a PowerShell grammar: no syntax
// error, no string that Windows PowerShell would end elsewhere, nothing that
// only PowerShell 7 or a .NET newer than Framework 4.6 knows, and every
// inserted path and thumbprint reads back exactly, from a temporary folder
// whose name holds what PowerShell treats specially.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brenvald/common/text.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

struct Literal {
    std::string kind;  // verbatim, expandable, verbatim-here, expandable-here
    std::string value;
    std::string assigned_to;  // lower case; empty outside an assignment
    std::vector<std::string> expands;
};

struct Check {
    int status = -1;
    std::vector<std::string> problems;
    std::vector<Literal> literals;
    std::string stderr_text;

    std::string all_problems() const {
        std::string out;
        for (const std::string& p : problems) out += p + "\n";
        return out + stderr_text;
    }
    bool has_problem(const std::string& kind) const {
        for (const std::string& p : problems)
            if (p.find(": " + kind + ": ") != std::string::npos) return true;
        return false;
    }
    // The literals assigned to `variable`, in script order.
    std::vector<std::string> assigned(const std::string& variable) const {
        std::vector<std::string> out;
        for (const Literal& l : literals)
            if (l.assigned_to == ascii_lower(variable)) out.push_back(l.value);
        return out;
    }
};

Check check_script(const fs::path& script, const fs::path& scratch) {
    const fs::path err = scratch / "checker-stderr.txt";
    std::string out;
    Check c;
    c.status = run_command(shell_quote(BRENVALD_NODE) + " " + shell_quote(BRENVALD_PS_CHECK) +
                               " --strings " + shell_quote(script.string()) + " 2>" +
                               shell_quote(err.string()),
                           &out);
    c.stderr_text = slurp(err);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{') {
            c.problems.push_back(line);
            continue;
        }
        nlohmann::json j = nlohmann::json::parse(line);
        Literal l;
        l.kind = j.at("kind").get<std::string>();
        l.value = j.at("value").get<std::string>();
        if (!j.at("assigned_to").is_null())
            l.assigned_to = ascii_lower(j.at("assigned_to").get<std::string>());
        l.expands = j.at("expands").get<std::vector<std::string>>();
        c.literals.push_back(std::move(l));
    }
    return c;
}

// Hebrew, "$", a backtick, straight and typographic quotes of both kinds.
const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD";
const std::string kHostileName = "brenvald-ps-" + kHebrew +
                                 " $env:TEMP $(Get-Date) `n 'q' \"d\" \u2018s\u2019 \u201Cd\u201D "
                                 "\u201A\u201B\u201E";
const std::string kThumbprint = "0123456789abcdefABCDEF0123456789ABCDEF01";

class ScriptGrammar : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
        ASSERT_EQ(per_user_temp_dir(), dir_.path());
    }

    TempDir dir_{kHostileName};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
};

TEST_F(ScriptGrammar, EveryScriptParsesAndItsInsertedLiteralsReadBackExactly) {
    const fs::path temp = per_user_temp_dir();
    const std::vector<std::string> single = {(temp / "data_to_sign.bin").string()};
    std::vector<std::string> batch;
    for (int i = 0; i < 3; ++i)
        batch.push_back((temp / ("data_to_sign_" + std::to_string(i) + ".bin")).string());

    struct Case {
        const char* name;
        const char* file;
        std::string script;  // empty: the engine writes the file itself
        std::map<std::string, std::vector<std::string>> literals;  // variable -> values
    };
    const Case cases[] = {
        {"selection", kCertificateSelectorScript, "", {}},
        {"lookup of every certificate",
         kCertificateLookupScript,
         build_certificate_lookup_script(""),
         {{"$lookupThumbprint", {""}}}},
        {"lookup by thumbprint",
         kCertificateLookupScript,
         build_certificate_lookup_script(kThumbprint),
         {{"$lookupThumbprint", {kThumbprint}}}},
        {"signing, single",
         kDataSignerScript,
         build_data_signer_script(single, kThumbprint),
         {{"$filePaths", single}, {"$thumbprint", {kThumbprint}}}},
        {"signing, batch",
         kDataSignerScript,
         build_data_signer_script(batch, kThumbprint),
         {{"$filePaths", batch}, {"$thumbprint", {kThumbprint}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path script = temp / c.file;
        if (c.script.empty()) {
            script = create_powershell_script();
            ASSERT_EQ(unique_name_origin(script.filename().u8string()), c.file);
            ASSERT_EQ(script.parent_path(), temp);
        } else {
            write_powershell_script(script, c.script);
        }
        ASSERT_EQ(slurp(script).substr(0, 3), "\xEF\xBB\xBF");
        Check r = check_script(script, dir_.path());
        EXPECT_EQ(r.status, 0) << r.all_problems();
        EXPECT_TRUE(r.problems.empty()) << r.all_problems();
        ASSERT_FALSE(r.literals.empty()) << r.all_problems();
        std::set<std::string> inserted;
        for (const auto& [variable, values] : c.literals) {
            EXPECT_EQ(r.assigned(variable), values) << variable;
            inserted.insert(ascii_lower(variable));
        }
        // Inserted values are literal, and the folder's name is nowhere else.
        for (const Literal& l : r.literals) {
            if (inserted.count(l.assigned_to))
                EXPECT_EQ(l.kind, "verbatim") << l.value;
            else
                EXPECT_EQ(l.value.find(kHebrew), std::string::npos) << l.value;
        }
    }
}

// The check sees what it is there for: a path inserted between double quotes
// as it is, a typographic quote left single, a non-ASCII script without the
// byte-order mark, a broken statement.
TEST_F(ScriptGrammar, TheCheckFindsBrokenLiteralsAndScripts) {
    const std::string path = (dir_.path() / "data_to_sign.bin").string();
    std::string ascii_doubled = "'";
    for (char ch : path) ascii_doubled += ch == '\'' ? std::string("''") : std::string(1, ch);
    ascii_doubled += "'";
    struct Case {
        const char* name;
        std::string text;
        bool bom;
        const char* kind;  // the kind of problem reported
    };
    const Case cases[] = {
        {"double-quoted as it is", "$filePaths = @(\"" + path + "\")\n", true, "syntax"},
        {"typographic quote not doubled", "$filePaths = @(" + ascii_doubled + ")\n", true, "quote"},
        {"no byte-order mark", "$filePaths = @(" + powershell_single_quoted(path) + ")\n", false,
         "encoding"},
        {"try without catch", "try {\n    Write-Host 'x'\n}\n", true, "syntax"},
        {"unclosed block", "if ($true) {\n    Write-Host 'x'\n", true, "syntax"},
        // What only PowerShell 6 or 7 reads, or .NET Framework 4.6 lacks.
        {"null coalescing", "$a = $b ?? 'x'\n", true, "ps7"},
        {"null-conditional member", "$n = ${cert}?.Subject\n", true, "ps7"},
        {"ternary", "$n = $ok ? 1 : 2\n", true, "ps7"},
        {"pipeline chain", "Get-Item x && Write-Host 'y'\n", true, "ps7"},
        {"parallel loop", "1..2 | ForEach-Object -Parallel { $_ }\n", true, "ps7"},
        {"clean block", "function F {\n    process { 1 }\n    clean { 2 }\n}\n", true, "ps7"},
        {"JSON as a hashtable", "$h = '{}' | ConvertFrom-Json -AsHashtable\n", true, "ps7"},
        {"a type of .NET Core", "$j = [System.Text.Json.JsonSerializer]::Serialize(1)\n", true,
         "ps7"},
        {"New-Object of a type of .NET Core",
         "$r = New-Object System.Security.Cryptography.RSAOpenSsl\n", true, "ps7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir_.path() / "broken.ps1";
        spit(p, (c.bom ? "\xEF\xBB\xBF" : "") + c.text);
        Check r = check_script(p, dir_.path());
        EXPECT_EQ(r.status, 1) << r.all_problems();
        EXPECT_TRUE(r.has_problem(c.kind)) << r.all_problems();
    }
    // Windows PowerShell's own: Where-Object's alias, "$?", ?? in a string
    // and a comment.
    const fs::path ps5 = dir_.path() / "ps5.ps1";
    spit(ps5, "\xEF\xBB\xBF$n = @(1, 2) | ? { $_ -gt 1 }\nif (-not $?) { Write-Host 'a ?? b && c' }\n"
              "# $x ?? $y\n$e = New-Object System.Text.UTF8Encoding($false)\n");
    Check ok = check_script(ps5, dir_.path());
    EXPECT_EQ(ok.status, 0) << ok.all_problems();

    // The same path, quoted by the engine, is clean and reads back.
    const fs::path p = dir_.path() / "clean.ps1";
    spit(p, "\xEF\xBB\xBF$filePaths = @(" + powershell_single_quoted(path) + ")\n");
    Check r = check_script(p, dir_.path());
    EXPECT_EQ(r.status, 0) << r.all_problems();
    EXPECT_EQ(r.assigned("$filePaths"), std::vector<std::string>{path});
}

}  // namespace
