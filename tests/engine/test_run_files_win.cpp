// The files and handles of a signing run on Windows: %TEMP% checked as
// Linux checks its folder, a folder of ours under %LOCALAPPDATA% when it is
// open to others, no lock file left behind, and a PowerShell child that
// inherits only its own pipes; an output that another program holds open,
// alone and among a large group's.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "brenvald/common/error.h"
#include "brenvald/common/file_output.h"
#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

class RunFilesWin : public SignerEnvironment {};

TEST_F(RunFilesWin, ATemporaryFolderOthersMayChangeGivesWayToOneUnderLocalAppData) {
    const fs::path base = fs::u8path(dir_ / "\xD7\xA4\xD7\xA8\xD7\x95\xD7\xA4\xD7\x99\xD7\x9C");
    fs::create_directories(base);
    const fs::path local = base / "AppData" / "Local";
    fs::create_directories(local);
    ScopedEnv local_app_data("LOCALAPPDATA", local.u8string());
    const fs::path own = local / "Brenvald" / "Temp";

    // The fixture's private folder is taken as it is.
    EXPECT_EQ(per_user_temp_dir(), fs::u8path(runtime_));

    // Wine gives a folder the access list of its Unix mode: the host's /tmp
    // (1777) is open to everyone, as a shared C:\Temp of an old Windows is.
    const fs::path shared_tmp = L"Z:\\tmp";
    const fs::path a_file = base / "a-file";
    spit(a_file, "x");
    std::vector<fs::path> refused = {a_file};
    if (fs::is_directory(shared_tmp)) refused.push_back(shared_tmp);
    for (const fs::path& shared : refused) {
        SCOPED_TRACE(shared.u8string());
        ScopedPrivateTemp temp(shared);
        LogCapture log;
        EXPECT_EQ(per_user_temp_dir(), own);
        EXPECT_TRUE(log.contains(LogLevel::Warning,
                                 "Refused the temporary folder " + shared.u8string()));
    }
    EXPECT_EQ(refused.size(), 2u) << "no shared folder to try under this system";

    // Signing goes through that folder and leaves nothing there.
    ScopedPrivateTemp temp(a_file);
    std::string in = pdf("through-local.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    EXPECT_TRUE(fs::is_empty(own));
}

TEST_F(RunFilesWin, NoLockFileStaysWhenTheRunEnds) {
    // One a killed run left, and the run's own.
    spit(fs::u8path(runtime_) / "DataSigner.ps1.lock", "");
    std::string in = pdf("lock.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(fs::is_empty(fs::u8path(runtime_)));

    // One that another run holds stays until that run ends.
    {
        ScriptRunLock other(fs::u8path(runtime_), "CertificateLookup.ps1", "waiting");
        { ScriptRunLock mine(fs::u8path(runtime_), "DataSigner.ps1", "waiting"); }
        EXPECT_TRUE(fs::exists(fs::u8path(runtime_) / "CertificateLookup.ps1.lock"));
        EXPECT_FALSE(fs::exists(fs::u8path(runtime_) / "DataSigner.ps1.lock"));
    }
    EXPECT_TRUE(fs::is_empty(fs::u8path(runtime_)));
}

TEST_F(RunFilesWin, AChildInheritsOnlyItsOwnPipes) {
    // An inheritable handle of the program's, as another thread might hold
    // one while a script starts.
    const fs::path marker = fs::u8path(dir_ / "marker.txt");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(h));
    const fs::path probe = fs::path(BRENVALD_BIN_DIR) / "handle_probe.exe";

    ProcessResult r = run_captured(probe, {value, "marker.txt"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text.rfind("not inherited", 0), 0u) << r.stdout_text;
    EXPECT_EQ(r.stderr_text.rfind("stderr works", 0), 0u) << r.stderr_text;

    // The probe does see a handle that is inherited the ordinary way.
    HANDLE out_r, out_w;
    ASSERT_TRUE(CreatePipe(&out_r, &out_w, &sa, 0));
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = L"\"" + probe.wstring() + L"\" " + fs::u8path(value).wstring() + L" marker.txt";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out_w;
    si.hStdError = out_w;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(probe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
    CloseHandle(out_w);
    std::string seen;
    char buf[256];
    DWORD got = 0;
    while (ReadFile(out_r, buf, sizeof buf, &got, nullptr) && got > 0) seen.append(buf, got);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(out_r);
    CloseHandle(h);
    EXPECT_EQ(seen.rfind("inherited", 0), 0u) << seen;
}

// A large group's outputs are flushed and moved into place from several
// threads, a chunk at a time: each is told in order, as signed once its file
// is there, and one that fails there (held open by another program since the
// card signed, or a file that appeared at its name) fails alone.
TEST_F(RunFilesWin, ALargeGroupsOutputsArePutInPlaceTogetherAndEachFailsAlone) {
    std::vector<GroupDocument> docs;
    for (int i = 0; i < 80; ++i) {
        std::string in = pdf("d" + std::to_string(i) + ".pdf", "%PDF-1.4 " + std::to_string(i));
        docs.push_back({std::to_string(i), in, in + ".signed", true});
    }
    const std::size_t held_open = 5, appeared = 70;
    docs[appeared].replace_existing = false;
    spit(docs[held_open].output_path, "an earlier output");
    HANDLE held = INVALID_HANDLE_VALUE;
    std::vector<std::pair<std::size_t, bool>> told;
    std::vector<ErrorCode> codes(docs.size(), ErrorCode::General);
    GroupHooks hooks;
    hooks.after_execute = [&] {
        held = CreateFileW(fs::u8path(docs[held_open].output_path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    hooks.before_sign = [&](std::size_t i) {
        if (i == appeared) spit(docs[appeared].output_path, "the user's own");
    };
    hooks.signed_one = [&](std::size_t i, bool ok) {
        if (ok) {
            EXPECT_EQ(slurp(docs[i].output_path).rfind("<?xml", 0), 0u) << i;
        }
        told.emplace_back(i, ok);
    };
    hooks.finished_one = [&](std::size_t i, const SignResult& r) { codes[i] = r.code(); };
    sign_group(SignatureType::Regular, docs, cert_.info, hooks);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    ASSERT_EQ(told.size(), docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(told[i].first, i);
        EXPECT_EQ(told[i].second, i != held_open && i != appeared) << i;
    }
    EXPECT_EQ(codes[held_open], ErrorCode::OutputInUse);
    EXPECT_EQ(slurp(docs[held_open].output_path), "an earlier output");
    EXPECT_EQ(codes[appeared], ErrorCode::OutputExists);
    EXPECT_EQ(slurp(docs[appeared].output_path), "the user's own");
    for (std::size_t i : {std::size_t(0), std::size_t(64), std::size_t(79)})
        EXPECT_TRUE(verify_signed_document(docs[i].output_path).valid) << i;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_NE(e.path().extension(), ".brenvald-tmp") << e.path();
    EXPECT_EQ(key_accesses(), 1);
}

}  // namespace

// Whatever sharing the program that holds an output allows, deletion
// included, the move over it fails: the check before the card says so, and
// a move that meets it after all (the program opened it meanwhile) says the
// same and keeps the file.
TEST_F(RunFilesWin, AnOutputHeldOpenByAnotherProgramIsRefusedWhateverItShares) {
    const DWORD shares[] = {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_SHARE_READ};
    const std::string out = dir_ / "\xD7\x97\xD7\xAA\xD7\x95\xD7\x9D.signed";
    for (DWORD share : shares) {
        SCOPED_TRACE(share);
        spit(out, "an earlier output");
        HANDLE held = CreateFileW(fs::u8path(out).c_str(), GENERIC_READ, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        for (int placed = 0; placed < 2; ++placed) {
            try {
                if (placed)
                    write_file_atomically(out, [](const OctetSink& sink) { sink("new", 3); });
                else
                    check_output_writable(out);
                ADD_FAILURE() << "not refused";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), ErrorCode::OutputInUse) << e.what();
                EXPECT_EQ(std::string(e.what()),
                          "Cannot replace '" + out + "': the file is open in another program");
            }
        }
        CloseHandle(held);
        EXPECT_EQ(slurp(out), "an earlier output");
        check_output_writable(out);  // closed, it may be replaced
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        if (e.path().extension() == ".brenvald-tmp") left.push_back(e.path().filename().u8string());
    EXPECT_EQ(left, std::vector<std::string>{});
}
