#!/usr/bin/env python3
"""Writes the stand-in engine's stubs for the members it does not implement.

usage: unimplemented.py WEBVIEW2_H OUTPUT_H INTERFACE...

For each INTERFACE (an interface of the SDK's WebView2.h, e.g. ICoreWebView2_22) OUTPUT_H gets a
specialisation of

  template <class I> class Unimplemented;

that derives from the interface and overrides every member of it and of the interfaces it extends
(IUnknown's excepted) with one that answers `unimplemented("<member>")`, a pure virtual that the
stand-in implements (it logs the call and answers E_NOTIMPL). A stand-in object then derives from
ComObject<Unimplemented<I>> and overrides only what it implements. The parameters keep their types
and lose their names, so that unused parameters raise no warnings.

The members are read from the header's C++ declarations:

  MIDL_INTERFACE("...")
  ICoreWebView2_22 : public ICoreWebView2_21
  {
  public:
      virtual HRESULT STDMETHODCALLTYPE Name( /* [in] */ LPCWSTR uri, ...) = 0;
      ...
  };

Anything else there (an interface not found, a member that does not answer an HRESULT, a
declaration of another shape) stops the generator with an error, rather than leave a member
without a stub.
"""
import argparse
import re
import sys
from pathlib import Path

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[^"]*"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\};', re.DOTALL)
MEMBER = re.compile(r"virtual\s+(.+?)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*)\)\s*=\s*0", re.DOTALL)
# A parameter: its type, then its name, then perhaps an array's brackets.
PARAMETER = re.compile(r"^(.*?[\s*&])(\w+)\s*(\[\s*\w*\s*\])?$")
COMMENT = re.compile(r"/\*.*?\*/", re.DOTALL)


class GeneratorError(Exception):
    pass


def parameter_type(parameter, where):
    """The type of one declared parameter, its name dropped ("ICoreWebView2** view" ->
    "ICoreWebView2**")."""
    match = PARAMETER.match(parameter)
    if not match or not match.group(1).strip():
        raise GeneratorError(f"{where}: cannot tell the type of the parameter {parameter!r}")
    kind = re.sub(r"\s*\*", "*", match.group(1).strip())
    return kind + (match.group(3) or "").replace(" ", "")


def parse_members(interface, body):
    members = []
    for declaration in COMMENT.sub(" ", body).split(";"):
        declaration = " ".join(declaration.split())
        if not declaration:
            continue
        match = MEMBER.fullmatch(declaration)
        if not match:
            raise GeneratorError(f"{interface}: a declaration of an unknown shape: {declaration!r}")
        result, name, parameters = match.groups()
        where = f"{interface}::{name}"
        if result != "HRESULT":
            raise GeneratorError(f"{where} answers {result!r}, not an HRESULT")
        if "(" in parameters or ")" in parameters:
            raise GeneratorError(f"{where}: a parameter list of an unknown shape: {parameters!r}")
        parameters = parameters.strip()
        types = [] if parameters in ("", "void") else [
            parameter_type(parameter.strip(), where) for parameter in parameters.split(",")
        ]
        members.append((name, tuple(types)))
    return members


def parse_interfaces(text):
    interfaces = {}
    for match in INTERFACE.finditer(text):
        name, parent, body = match.groups()
        interfaces[name] = (parent, parse_members(name, body))
    return interfaces


def members_of(interface, interfaces):
    """The members of `interface` and of the interfaces it extends, the first one's first."""
    chain = []
    current = interface
    while current != "IUnknown":
        if current not in interfaces:
            raise GeneratorError(
                f"no interface {current} in the header" +
                ("" if current == interface else f" (which {chain[-1]} extends)"))
        chain.append(current)
        current = interfaces[current][0]
    members = []
    seen = set()
    for name in reversed(chain):
        for member in interfaces[name][1]:
            if member not in seen:
                seen.add(member)
                members.append((name, member))
    return members


def stubs(interface, interfaces):
    lines = [
        "template <>",
        f"class Unimplemented<::{interface}> : public ::{interface} {{",
        " public:",
        f"  using ComInterfaceOf = ::{interface};",
        "",
        "  // Logs `<tag>.<member>() -> E_NOTIMPL` and answers E_NOTIMPL.",
        "  virtual HRESULT unimplemented(const char* member) = 0;",
    ]
    declared_in = None
    for owner, (name, types) in members_of(interface, interfaces):
        if owner != declared_in:
            lines += ["", f"  // {owner}"]
            declared_in = owner
        lines.append(f"  HRESULT STDMETHODCALLTYPE {name}({', '.join(types)}) override {{")
        lines.append(f'    return unimplemented("{name}");')
        lines.append("  }")
    lines.append("};")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("header", type=Path, help="the SDK's WebView2.h")
    parser.add_argument("output", type=Path, help="the header to write")
    parser.add_argument("interfaces", nargs="+", metavar="INTERFACE")
    arguments = parser.parse_args()

    try:
        text = arguments.header.read_text(encoding="utf-8", errors="replace")
        interfaces = parse_interfaces(text)
        if not interfaces:
            raise GeneratorError(f"{arguments.header} declares no interface")
        lines = [
            f"// Written by unimplemented.py from {arguments.header.name}: the stand-in engine's",
            "// stubs for the members it does not implement. Do not edit.",
            "#pragma once",
            "",
            '#include "shell/webview2/engine_interfaces.h"',
            "",
            "namespace cinderhold::shell::webview2::standin {",
            "",
            "template <class I>",
            "class Unimplemented;",
        ]
        for interface in arguments.interfaces:
            lines += [""] + stubs(interface, interfaces)
        lines += ["", "}  // namespace cinderhold::shell::webview2::standin", ""]
    except (GeneratorError, OSError) as error:
        sys.exit(f"unimplemented.py: {error}")

    arguments.output.parent.mkdir(parents=True, exist_ok=True)
    arguments.output.write_text("\n".join(lines), encoding="utf-8")


if __name__ == "__main__":
    main()
