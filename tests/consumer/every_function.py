#!/usr/bin/env python3
"""Writes a C++ program that takes the address of every function the installed headers declare.

    every_function.py INCLUDE_DIR OUT.cpp

Every header under INCLUDE_DIR/qrv/ is parsed by clang (its AST as JSON, the declarations in
namespace qrv alone). The program names each public function, member function, constructor,
destructor and variable that the headers declare in namespace qrv, overloads told apart by
their types, so that linking it against the installed archives fails for any declaration they
do not define. Prints how many it names.
"""
import json
import pathlib
import subprocess
import sys

include_dir = pathlib.Path(sys.argv[1])
out_path = pathlib.Path(sys.argv[2])
headers = sorted(p.relative_to(include_dir) for p in (include_dir / "qrv").rglob("*.h"))
if not headers:
    sys.exit(f"no headers under {include_dir}/qrv")
source = "".join(f"#include <{h}>\n" for h in headers)
dump = subprocess.run(
    ["clang++", "-std=c++17", "-fsyntax-only", "-x", "c++", "-", f"-I{include_dir}",
     "-Xclang", "-ast-dump=json", "-Xclang", "-ast-dump-filter=qrv"],
    input=source, capture_output=True, text=True, check=True).stdout

# The dump is one JSON object per matching declaration, one after another.
decoder = json.JSONDecoder()
roots, at = [], 0
while True:
    while at < len(dump) and dump[at] != "{":
        at += 1
    if at >= len(dump):
        break
    root, at = decoder.raw_decode(dump, at)
    roots.append(root)

free = {}      # namespace -> lines inside it
probes = []    # structs derived from a class, with what they name of it
seen = set()
count = 0


def usable(node):
    return not (node.get("isImplicit") or node.get("explicitlyDeleted") or
                node.get("explicitlyDefaulted") or node.get("isInvalid"))


def params(node):
    return [p["type"]["qualType"] for p in node.get("inner", []) if p["kind"] == "ParmVarDecl"]


def walk_class(node, scope):
    """Names every public member of the class `node`, declared in namespace `scope`."""
    global count
    name = node.get("name")
    if not name or not node.get("completeDefinition") or node.get("tagUsed") == "union":
        return
    cls = "::".join(scope + [name])
    body = []
    # Members follow their access specifiers; a class begins private, a struct public.
    access = "private" if node.get("tagUsed") == "class" else "public"
    for k, member in enumerate(node.get("inner", [])):
        kind = member["kind"]
        if kind == "AccessSpecDecl":
            access = member["access"]
            continue
        if access != "public" or not usable(member) or member["id"] in seen:
            continue
        seen.add(member["id"])
        if kind == "CXXMethodDecl":
            if member["name"].startswith("operator"):
                continue  # assignment and comparison operators: deleted or inline here
            t = member["type"]["qualType"]
            if member.get("storageClass") == "static":
                body.append(f"    using F{k} = {t};\n    Keep(static_cast<F{k}*>(&{cls}::{member['name']}));")
            else:
                body.append(f"    using M{k} = {t};\n    Keep(static_cast<M{k} {cls}::*>(&{cls}::{member['name']}));")
            count += 1
        elif kind == "CXXConstructorDecl":
            ps = params(member)
            args = ", ".join(f"{p} a{i}" for i, p in enumerate(ps))
            names = ", ".join(f"a{i}" for i in range(len(ps)))
            body.append(f"    struct C{k} {{ static void Make(void* p{', ' if ps else ''}{args}) "
                        f"{{ new (p) {cls}({names}); }} }};\n    Keep(&C{k}::Make);")
            count += 1
        elif kind == "CXXDestructorDecl":
            body.append(f"    struct D{k} {{ static void End({cls}* p) {{ p->~{name}(); }} }};\n"
                        f"    Keep(&D{k}::End);")
            count += 1
        elif kind == "VarDecl":  # a static data member
            body.append(f"    Keep(&{cls}::{member['name']});")
            count += 1
        elif kind == "CXXRecordDecl":
            walk_class(member, scope + [name])
    if body:
        probe = f"Probe{len(probes)}"
        # Derived from the class, so that names of its own (its enums, its nested types) that
        # the members' types use are found as the header writes them.
        probes.append(f"struct {probe} : {cls} {{\n  static void Take() {{\n" +
                      "\n".join(body) + "\n  }\n};\n")


def walk(node, scope):
    global count
    kind = node["kind"]
    if kind == "NamespaceDecl":
        if not node.get("name"):
            return  # an unnamed namespace: nothing of it is anyone else's
        inner_scope = scope + node["name"].split("::")
        for child in node.get("inner", []):
            walk(child, inner_scope)
    elif kind == "FunctionDecl":
        if not usable(node) or node["id"] in seen:
            return
        seen.add(node["id"])
        ns = "::".join(scope)
        lines = free.setdefault(ns, [])
        lines.append(f"  using F{len(lines)} = {node['type']['qualType']};\n"
                     f"  Keep(static_cast<F{len(lines)}*>(&{node['name']}));")
        count += 1
    elif kind == "VarDecl":
        if node["id"] in seen:
            return
        seen.add(node["id"])
        free.setdefault("::".join(scope), []).append(f"  Keep(&{node['name']});")
        count += 1
    elif kind == "CXXRecordDecl":
        walk_class(node, scope)
    # Templates, friends, enums, aliases and the rest declare no function of their own to link.


for root in roots:
    walk(root, [])

with open(out_path, "w") as out:
    out.write("// Made by every_function.py: the address of every function the installed headers "
              "declare.\n")
    out.write(source)
    out.write("#include <new>\n\ntemplate <typename T>\nvoid Keep(T p) {\n  static T kept;\n"
              "  kept = p;\n  asm volatile(\"\" : : \"g\"(&kept) : \"memory\");\n}\n\n")
    for i, (ns, lines) in enumerate(sorted(free.items())):
        out.write(f"namespace {ns} {{\nvoid TakeFree{i}() {{\n" + "\n".join(lines) + "\n}\n}\n\n")
    out.write("".join(probes))
    out.write("\nint main() {\n")
    for i, (ns, _) in enumerate(sorted(free.items())):
        out.write(f"  {ns}::TakeFree{i}();\n")
    for i in range(len(probes)):
        out.write(f"  Probe{i}::Take();\n")
    out.write("  return 0;\n}\n")
print(count)
