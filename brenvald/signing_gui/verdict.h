#pragma once
// A verification's verdict as the window shows it at a glance: each verdict
// its own mark (shape and colour, so that colour is never the only cue), and
// the Hebrew words for why a signature is not valid or a signer not trusted,
// chosen by the codes of verification's record.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "brenvald/signing_core/verification.h"

namespace brenvald {

enum class Verdict {
    Trusted,    // valid, every signer trusted: a green circle with a tick
    Untrusted,  // valid, a signer not trusted: an amber triangle with "!"
    Revoked,    // valid, a signer's certificate revoked: the triangle in red
    NotValid,   // a signature not valid: a red octagon with a cross
    NotSigned,  // not signed, or not readable: a grey ring with a bar
};

Verdict verdict_of(const VerificationResult& result);
// The verdict of one signer's row.
Verdict verdict_of(const SignerEntry& entry);

QColor verdict_colour(Verdict verdict);
// The mark, `size` device-independent pixels square, sharp at `ratio`.
QPixmap verdict_pixmap(Verdict verdict, int size, qreal ratio = 1.0);
// The mark at the sizes a list and a dialog use.
QIcon verdict_icon(Verdict verdict);
// The verdict in words, for a reader that cannot see the mark.
QString verdict_words(Verdict verdict);

// Why a signature is not valid, from SignerEntry::failure.
QString failure_text(const std::string& failure);
// Why a signer is (not) trusted, from SignerEntry::trust_reason and what it
// names; empty when the record gives no reason.
QString trust_reason_text(const SignerEntry& entry);

}  // namespace brenvald
