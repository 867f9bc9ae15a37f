#!/usr/bin/env node
// Syntax check for the PowerShell scripts the program generates, where there
// is no PowerShell: the tree-sitter PowerShell grammar (WebAssembly) parses
// each file, and the lexer rules of Windows PowerShell that the grammar lacks
// are checked here.
//
//   node check.js [--strings] FILE.ps1...
//
// Problems go to standard output as "FILE:LINE:COLUMN: KIND: message" (both
// 1-based, columns in characters), KIND one of syntax, quote, encoding, ps7
// (what Windows PowerShell 5.1 on .NET Framework 4.6 lacks).
// --strings adds one JSON line per string literal (see stringRecord).
// Exit status: 0 clean, 1 problems found, 2 bad usage or an unreadable file.
'use strict';

// V8's optimising tier spends tens of seconds on this grammar's WebAssembly;
// the baseline compiler alone parses these scripts in well under a second.
// Must be set before the grammar is compiled.
require('v8').setFlagsFromString('--liftoff-only');

const fs = require('fs');
const path = require('path');
const { Parser, Language } = require('web-tree-sitter');

// PowerShell takes all of these as single or as double quotes; the grammar
// knows only the first of each.
const SINGLE_QUOTES = new Set(["'", '\u2018', '\u2019', '\u201A', '\u201B']);
const DOUBLE_QUOTES = new Set(['"', '\u201C', '\u201D', '\u201E']);
const TYPOGRAPHIC_QUOTE = /[\u2018-\u201E]/;

const STRING_KINDS = {
    verbatim_string_characters: 'verbatim',
    expandable_string_literal: 'expandable',
    verbatim_here_string_characters: 'verbatim-here',
    expandable_here_string_literal: 'expandable-here',
};

// The target is Windows PowerShell 5.1 on .NET Framework 4.6 or later (the
// Framework of every Windows 10 and 11): the language and cmdlets of
// PowerShell 6 and 7 are refused, in code only (strings and comments are
// passed over).
const PS7_ONLY = [
    [/\?\?/, 'the ?? and ??= operators'],
    [/(?<![$])\?\.(?=[A-Za-z_])|(?<![$\s])\?\[/, 'the ?. and ?[] operators'],
    [/&&|\|\|/, 'the && and || pipeline chains'],
    [/-Parallel\b/i, 'ForEach-Object -Parallel'],
    [/(^|[\s;{}])clean\s*\{/i, 'clean blocks'],
    [/-AsHashtable\b/i, 'ConvertFrom-Json -AsHashtable'],
    [/-AsArray\b/i, 'ConvertTo-Json -AsArray'],
    [/-EscapeHandling\b/i, 'ConvertTo-Json -EscapeHandling'],
    [/\$PSStyle\b/i, '$PSStyle'],
    [/\b(Test-Json|Join-String|Get-Error|ConvertFrom-Markdown|Get-Uptime)\b/i, 'a cmdlet of PowerShell 6 or 7'],
    [/\butf8NoBOM\b/i, 'the utf8NoBOM encoding name'],
];

// The .NET types the scripts may name, each checked to be in .NET Framework
// 4.6 (HashAlgorithmName, RSASignaturePadding, RSACertificateExtensions and
// the three-argument RSA.SignData came with 4.6), lower case. A new type is
// refused until it is checked and added here.
const FRAMEWORK_TYPES = new Set([
    // Type accelerators of Windows PowerShell 5.1.
    'void', 'ordered', 'object', 'string', 'bool', 'int', 'byte', 'byte[]', 'char', 'array',
    'hashtable', 'convert', 'console', 'psobject', 'pscustomobject', 'datetime', 'regex',
    'system.text.utf8encoding',
    'system.io.file',
    'system.collections.generic.list',
    'system.security.cryptography.hashalgorithmname',
    'system.security.cryptography.rsasignaturepadding',
    'system.security.cryptography.rsacryptoserviceprovider',
    'system.security.cryptography.x509certificates.x509store',
    'system.security.cryptography.x509certificates.openflags',
    'system.security.cryptography.x509certificates.x509certificate2collection',
    'system.security.cryptography.x509certificates.x509certificate2ui',
    'system.security.cryptography.x509certificates.x509contenttype',
    'system.security.cryptography.x509certificates.x509findtype',
    'system.security.cryptography.x509certificates.rsacertificateextensions',
    'system.security.cryptography.x509certificates.x509enhancedkeyusageextension',
]);

function frameworkType(name) {
    const n = name.trim().toLowerCase();
    return FRAMEWORK_TYPES.has(n) || FRAMEWORK_TYPES.has('system.' + n);
}

function usage(message) {
    process.stderr.write(message + '\nusage: node check.js [--strings] FILE.ps1...\n');
    process.exit(2);
}

// Maps UTF-16 offsets of the text to 1-based line and character column.
class Positions {
    constructor(text) {
        this.text = text;
        this.lineStarts = [0];
        for (let i = 0; i < text.length; i++) {
            if (text[i] === '\n') this.lineStarts.push(i + 1);
        }
    }
    at(offset) {
        let lo = 0;
        let hi = this.lineStarts.length - 1;
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (this.lineStarts[mid] <= offset) lo = mid;
            else hi = mid - 1;
        }
        const column = [...this.text.slice(this.lineStarts[lo], offset)].length + 1;
        return { line: lo + 1, column };
    }
}

class FileCheck {
    constructor(name, text, tree) {
        this.name = name;
        this.text = text;
        this.tree = tree;
        this.positions = new Positions(text);
        this.problems = [];
        this.strings = [];
        this.notCode = [];  // [start, end) of comments and strings
    }

    report(offset, kind, message) {
        const { line, column } = this.positions.at(offset);
        this.problems.push({ offset, text: `${this.name}:${line}:${column}: ${kind}: ${message}` });
    }

    visibleChildren(node) {
        const out = [];
        for (let i = 0; i < node.childCount; i++) out.push(node.child(i));
        return out;
    }

    walk(node) {
        if (node.isMissing) {
            this.report(node.startIndex, 'syntax', `missing ${node.type}`);
            return;
        }
        if (node.isError) {
            const snippet = node.text.split('\n')[0].slice(0, 40);
            this.report(node.startIndex, 'syntax', `cannot parse "${snippet}"`);
        }
        if (node.type === 'comment') {
            this.notCode.push([node.startIndex, node.endIndex]);
            return;
        }
        if (node.type in STRING_KINDS) {
            this.notCode.push([node.startIndex, node.endIndex]);
            this.checkString(node, STRING_KINDS[node.type]);
            return;
        }
        if (node.type === 'type_literal') {
            // [Name], [Name[T]], [Name[]]: the type itself.
            const name = node.text.slice(1, -1).replace(/\[.*$/s, '');
            this.checkType(node.startIndex, name + (/^\w[\w.]*\[\]$/.test(node.text.slice(1, -1)) ? '[]' : ''));
        }
        if (node.type === 'command' && node.child(0) && /^new-object$/i.test(node.child(0).text)) {
            const elements = this.visibleChildren(node).find((c) => c.type === 'command_elements');
            const token = elements && this.visibleChildren(elements).find(
                (c) => c.type === 'generic_token' && !c.text.startsWith('-'));
            if (token) this.checkType(token.startIndex, token.text.replace(/[[(].*$/s, ''));
        }
        if (node.type === 'try_statement') {
            const types = this.visibleChildren(node).map((c) => c.type);
            if (!types.includes('catch_clauses') && !types.includes('finally_clause'))
                this.report(node.startIndex, 'syntax', 'try without catch or finally');
        }
        const children = this.visibleChildren(node);
        this.checkCodeText(node.startIndex, node.endIndex, children);
        for (const child of children) this.walk(child);
    }

    checkType(offset, name) {
        if (!frameworkType(name) && !frameworkType(name.replace(/\[\]$/, '')))
            this.report(offset, 'ps7', `the type ${name} is not known to be in .NET Framework 4.6`);
    }

    // What only PowerShell 6 or 7 reads, in the code outside strings and
    // comments.
    checkWindowsPowerShell() {
        let code = this.text;
        for (const [from, to] of this.notCode)
            code = code.slice(0, from) + code.slice(from, to).replace(/[^\n]/g, ' ') + code.slice(to);
        for (const [pattern, what] of PS7_ONLY) {
            const global = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : pattern.flags + 'g');
            for (const m of code.matchAll(global))
                this.report(m.index, 'ps7', `${what}: PowerShell 7 only`);
        }
        // The ternary ? : (a "?" between spaces that is not Where-Object's
        // alias after a pipe).
        for (const m of code.matchAll(/\s\?\s/g)) {
            const before = code.slice(0, m.index).trimEnd();
            const after = code.slice(m.index + m[0].length).trimStart();
            if (!before.endsWith('|') && !after.startsWith('{'))
                this.report(m.index + 1, 'ps7', 'the ternary ? : operator: PowerShell 7 only');
        }
    }

    // Text that is code, outside every child: a typographic quote here
    // opens a string in PowerShell, but not in the grammar.
    checkCodeText(start, end, children) {
        let at = start;
        const gaps = [];
        for (const c of children) {
            if (c.startIndex > at) gaps.push([at, c.startIndex]);
            at = Math.max(at, c.endIndex);
        }
        if (end > at) gaps.push([at, end]);
        for (const [from, to] of gaps) {
            const m = TYPOGRAPHIC_QUOTE.exec(this.text.slice(from, to));
            if (m) this.report(from + m.index, 'quote', 'PowerShell opens a string at this quote');
        }
    }

    // Where PowerShell ends the string that the grammar found in `node`, and
    // what it reads; a different end is a quote problem.
    checkString(node, kind) {
        const t = this.text;
        const start = node.startIndex;
        const end = node.endIndex;
        const children = this.visibleChildren(node).filter(
            (c) => c.type === 'variable' || c.type === 'sub_expression');
        let psEnd = -1;
        let value = '';
        if (kind === 'verbatim') {
            let i = start + 1;
            while (i < t.length) {
                if (SINGLE_QUOTES.has(t[i])) {
                    if (i + 1 < t.length && SINGLE_QUOTES.has(t[i + 1])) {
                        value += t[i + 1];
                        i += 2;
                        continue;
                    }
                    psEnd = i + 1;
                    break;
                }
                value += t[i++];
            }
        } else if (kind === 'expandable') {
            let i = start + 1;
            let next = 0;
            while (i < t.length) {
                while (next < children.length && children[next].endIndex <= i) next++;
                if (next < children.length && children[next].startIndex === i) {
                    value += t.slice(i, children[next].endIndex);
                    i = children[next].endIndex;
                    continue;
                }
                if (t[i] === '`') {
                    value += t.slice(i, i + 2);
                    i += 2;
                    continue;
                }
                if (DOUBLE_QUOTES.has(t[i])) {
                    if (i + 1 < t.length && DOUBLE_QUOTES.has(t[i + 1])) {
                        value += t.slice(i, i + 2);
                        i += 2;
                        continue;
                    }
                    psEnd = i + 1;
                    break;
                }
                value += t[i++];
            }
        } else {
            // A here-string ends at the first line that starts with its
            // quote (any of the family) and "@".
            const quotes = kind === 'verbatim-here' ? SINGLE_QUOTES : DOUBLE_QUOTES;
            const bodyStart = t.indexOf('\n', start) + 1;
            let lineStart = bodyStart;
            while (lineStart > 0 && lineStart < t.length) {
                if (quotes.has(t[lineStart]) && t[lineStart + 1] === '@') {
                    psEnd = lineStart + 2;
                    break;
                }
                const nl = t.indexOf('\n', lineStart);
                lineStart = nl < 0 ? -1 : nl + 1;
            }
            const bodyEnd = psEnd < 0 ? t.length : psEnd - 2;
            value = t.slice(bodyStart, bodyEnd).replace(/\r?\n$/, '');
        }
        if (psEnd !== end) {
            const where = psEnd < 0 ? 'never ends it' : `ends it at ${this.where(psEnd - 1)}`;
            this.report(start, 'quote', `PowerShell ${where}, the grammar at ${this.where(end - 1)}`);
        }
        this.strings.push(this.stringRecord(node, kind, value, children));
        // The code inside "$(...)" is checked like any other.
        for (const c of children) this.walk(c);
    }

    where(offset) {
        const { line, column } = this.positions.at(offset);
        return `${line}:${column}`;
    }

    // One string literal: where it starts, its kind, `value` (for '...' the
    // text PowerShell reads, doubled quotes undone; for "..." the raw text
    // between the quotes), `expands` (what PowerShell would substitute), and
    // `assigned_to` (the variable of the nearest assignment around it).
    stringRecord(node, kind, value, children) {
        const { line, column } = this.positions.at(node.startIndex);
        let assignedTo = null;
        for (let p = node.parent; p; p = p.parent) {
            if (p.type === 'assignment_expression') {
                assignedTo = p.child(0).text.trim();
                break;
            }
        }
        return {
            line,
            column,
            kind,
            value,
            expands: children.map((c) => c.text),
            assigned_to: assignedTo,
        };
    }
}

function decodeScript(name, bytes) {
    let text;
    try {
        text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    } catch (e) {
        return { problem: `${name}:1:1: encoding: not UTF-8` };
    }
    const bom = text.charCodeAt(0) === 0xfeff;
    if (bom) text = text.slice(1);
    // Windows PowerShell reads a file without a byte-order mark in the ANSI
    // code page.
    if (!bom && /[^\x00-\x7F]/.test(text))
        return { text, problem: `${name}:1:1: encoding: non-ASCII text without a UTF-8 byte-order mark` };
    return { text };
}

async function main() {
    const args = process.argv.slice(2);
    const withStrings = args.includes('--strings');
    const files = args.filter((a) => a !== '--strings');
    if (files.length === 0 || files.some((f) => f.startsWith('--'))) usage('no scripts given');

    await Parser.init();
    const wasm = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
    const language = await Language.load(wasm);
    const parser = new Parser();
    parser.setLanguage(language);

    let failed = false;
    for (const name of files) {
        let bytes;
        try {
            bytes = fs.readFileSync(name);
        } catch (e) {
            process.stderr.write(`${name}: ${e.message}\n`);
            process.exit(2);
        }
        const decoded = decodeScript(name, bytes);
        const lines = [];
        if (decoded.problem) lines.push(decoded.problem);
        if (decoded.text !== undefined) {
            const tree = parser.parse(decoded.text);
            const check = new FileCheck(name, decoded.text, tree);
            check.walk(tree.rootNode);
            check.checkWindowsPowerShell();
            check.problems.sort((a, b) => a.offset - b.offset);
            for (const p of check.problems) lines.push(p.text);
            if (withStrings) {
                for (const s of check.strings) lines.push(JSON.stringify({ file: name, ...s }));
            }
            failed = failed || check.problems.length > 0;
            tree.delete();
        }
        failed = failed || Boolean(decoded.problem);
        if (lines.length) process.stdout.write(lines.join('\n') + '\n');
    }
    process.exit(failed ? 1 : 0);
}

main().catch((e) => {
    process.stderr.write(`${path.basename(__filename)}: ${e.stack || e}\n`);
    process.exit(2);
});
