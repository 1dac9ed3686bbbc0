#!/usr/bin/env python3
"""Generates both halves of the engine interface from its one description.

  generate.py engine DESCRIPTION OUTDIR    the C entry points and their conversions
  generate.py host DESCRIPTION OUTDIR      the host bindings (BrimlockEngine)

Every function and method gets a 16-bit checksum by one rule: FNV-1a (64-bit)
over its canonical signature text, the four 16-bit quarters xor-ed together.
Both halves compute it here from the same text, so they agree exactly when
they were generated from the same description.
"""
import os
import re
import sys

SCALARS = {"bool", "u8", "u16", "u32", "u64", "f64"}


class Item:
    pass


def parse(path):
    api = Item()
    api.contract = None
    api.records, api.objects, api.functions, api.methods = [], [], [], []
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        m = re.fullmatch(r"contract (\d+)", line)
        if m:
            api.contract = int(m.group(1))
            continue
        m = re.fullmatch(r"record (lib|native) (\w+) \{(.*)\}", line)
        if m:
            r = Item()
            r.unit, r.name = m.group(1), m.group(2)
            r.fields = [tuple(x.strip() for x in f.split(":")) for f in m.group(3).split(",")]
            api.records.append(r)
            continue
        m = re.fullmatch(r"object (lib|native) (\w+)", line)
        if m:
            o = Item()
            o.unit, o.name = m.group(1), m.group(2)
            api.objects.append(o)
            continue
        m = re.fullmatch(r"(fn|method) (\w+) (async )?(\w+)\((.*?)\)(?: -> (\S+))?", line)
        if m:
            c = Item()
            c.kind = m.group(1)
            c.owner = m.group(2)  # unit of a function, object of a method
            c.is_async = bool(m.group(3))
            c.name = m.group(4)
            c.args = [tuple(x.strip() for x in a.split(":")) for a in m.group(5).split(",") if a.strip()]
            c.ret = m.group(6)
            (api.functions if c.kind == "fn" else api.methods).append(c)
            continue
        raise SystemExit(f"{path}: cannot read line: {raw.rstrip()}")
    api.record_names = {r.name: r for r in api.records}
    api.object_names = {o.name: o for o in api.objects}
    for f in api.functions:
        f.unit = f.owner
    for m in api.methods:
        m.unit = api.object_names[m.owner].unit
    order = [o.name for o in api.objects]
    api.functions.sort(key=lambda f: (f.unit != "lib", f.name))
    api.methods.sort(key=lambda m: (order.index(m.owner), m.name))
    return api


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


def snake(name):
    return re.sub(r"(?<!^)([A-Z])", r"_\1", name).lower()


def signature(c):
    owner = f"{c.owner}." if c.kind == "method" else ""
    args = ",".join(f"{n}:{t}" for n, t in c.args)
    return f"{owner}{c.name}({args})->{c.ret or 'none'}{' async' if c.is_async else ''}"


def checksum(c):
    h = 0xCBF29CE484222325
    for b in signature(c).encode():
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return (h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xFFFF


def symbol(c):
    if c.kind == "fn":
        return f"brimlock_ffi_fn_{c.name}"
    return f"brimlock_ffi_method_{snake(c.owner)}_{c.name}"


def checksum_symbol(c):
    return symbol(c).replace("brimlock_ffi_", "brimlock_ffi_checksum_", 1)


def c_type(t):
    if t is None:
        return "void"
    if t == "bool":
        return "int8_t"
    if t in ("u8", "u16", "u32", "u64"):
        return f"uint{t[1:]}_t"
    if t == "f64":
        return "double"
    if not t.endswith("?") and t[0].isupper() and t in OBJECTS:
        return "uint64_t"
    return "EngineBuffer"


def future_kind(c):
    return "none" if c.ret is None else ("buffer" if c_type(c.ret) == "EngineBuffer" else c.ret)


OBJECTS = set()
RECORDS = {}


def c_args(c):
    out = []
    if c.kind == "method":
        out.append("uint64_t self")
    out += [f"{c_type(t)} {n}" for n, t in c.args]
    return out


def c_decl(c):
    args = c_args(c)
    ret = "uint64_t" if c.is_async else c_type(c.ret)
    if not c.is_async:
        args.append("EngineCallStatus* status")
    return f"{ret} {symbol(c)}({', '.join(args) or 'void'})"


# ---------------------------------------------------------------- engine half

def engine_ns(unit):
    return "::brimlock_ffi" if unit == "lib" else "::brimlock_ffi::native"


def engine_type(t):
    if t.endswith("?"):
        return f"std::optional<{engine_type(t[:-1])}>"
    return {
        "bool": "bool", "u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
        "u64": "std::uint64_t", "f64": "double", "string": "std::string",
        "bytes": "std::vector<std::uint8_t>", "[string]": "std::vector<std::string>",
    }.get(t) or (f"::brimlock_ffi::abi::Ref<{engine_ns(OBJ_UNIT[t])}::{t}>" if t in OBJECTS
                 else f"{engine_ns(RECORDS[t].unit)}::{t}")


OBJ_UNIT = {}


def gen_engine(api, out):
    lines = ["#pragma once",
             "// Generated from the engine interface description by generate.py; do not edit.",
             "#include <stdint.h>", '#include "brimlock_ffi/abi.h"', "", '#ifdef __cplusplus', 'extern "C" {', "#endif", ""]
    for o in api.objects:
        s = snake(o.name)
        lines.append(f"uint64_t brimlock_ffi_clone_{s}(uint64_t handle, EngineCallStatus* status);")
        lines.append(f"void brimlock_ffi_free_{s}(uint64_t handle, EngineCallStatus* status);")
    lines.append("")
    for c in api.functions + api.methods:
        lines.append(c_decl(c) + ";")
    lines.append("")
    for c in api.functions + api.methods:
        lines.append(f"uint16_t {checksum_symbol(c)}(void);")
    lines += ["", "#ifdef __cplusplus", "}", "#endif", ""]
    write(out, "brimlock_ffi/entry_points.h", lines)

    # Records, object names and the functions the engine implements.
    h = ["#pragma once",
         "// Generated from the engine interface description by generate.py; do not edit.",
         "// The records that cross the interface, the object kinds and the",
         "// functions the engine implements for it.",
         "#include <cstdint>", "#include <optional>", "#include <string>", "#include <vector>", "",
         "#include <boost/asio/awaitable.hpp>", "", '#include "brimlock_ffi/codec.hpp"', ""]
    for unit in ("lib", "native"):
        h.append(f"namespace {engine_ns(unit)[2:]} {{")
        for o in api.objects:
            if o.unit == unit:
                h.append(f"class {o.name};")
        for r in api.records:
            if r.unit == unit:
                h.append(f"struct {r.name} {{")
                for n, t in r.fields:
                    init = " = 0" if t in SCALARS and t != "bool" else (" = false" if t == "bool" else "")
                    h.append(f"  {engine_type(t)} {n}{init};")
                h.append(f"  friend bool operator==(const {r.name}&, const {r.name}&) = default;")
                h.append("};")
        for f in api.functions:
            if f.unit == unit:
                ret = engine_type(f.ret) if f.ret else "void"
                if f.is_async:
                    ret = f"boost::asio::awaitable<{ret}>"
                args = ", ".join(f"{engine_type(t)} {n}" for n, t in f.args)
                h.append(f"{ret} {f.name}({args});")
        h.append(f"}}  // namespace {engine_ns(unit)[2:]}")
        h.append("")
    h.append("namespace brimlock_ffi::abi {")
    for r in api.records:
        full = f"{engine_ns(r.unit)}::{r.name}"
        h.append(f"template <>\nstruct Nested<{full}> {{")
        h.append(f"  static {full} read(Reader& r) {{")
        h.append(f"    {full} v;")
        for n, t in r.fields:
            h.append(f"    v.{n} = Nested<{engine_type(t)}>::read(r);")
        h.append("    return v;\n  }")
        h.append(f"  static void write(Writer& w, const {full}& v) {{")
        for n, t in r.fields:
            h.append(f"    Nested<{engine_type(t)}>::write(w, v.{n});")
        h.append("  }\n};")
    h.append("}  // namespace brimlock_ffi::abi")
    write(out, "brimlock_ffi/interface.hpp", h)

    src = ["// Generated from the engine interface description by generate.py; do not edit.",
           '#include "brimlock_ffi/entry_points.h"', '#include "brimlock_ffi/interface.hpp"',
           '#include "brimlock_ffi/objects.hpp"', '#include "brimlock_ffi/asio_call.hpp"', "",
           "using namespace ::brimlock_ffi::abi;", "", "namespace {"]
    # Coroutines that keep the object of an asynchronous method alive.
    for m in api.methods:
        if not m.is_async:
            continue
        ret = engine_type(m.ret) if m.ret else "Nothing"
        self_t = engine_type(m.owner)
        params = ", ".join([f"{self_t} self"] + [f"{engine_type(t)} {n}" for n, t in m.args])
        call_args = ", ".join(f"std::move({n})" for n, _ in m.args)
        src.append(f"boost::asio::awaitable<{ret}> run_{snake(m.owner)}_{m.name}({params}) {{")
        if m.ret:
            src.append(f"  co_return co_await self->{m.name}({call_args});")
        else:
            src.append(f"  co_await self->{m.name}({call_args});\n  co_return Nothing{{}};")
        src.append("}")
    src += ["}  // namespace", "", 'extern "C" {', ""]
    src.append(f"uint32_t brimlock_ffi_contract_version(void) {{ return {api.contract}; }}")
    src.append("")
    for o in api.objects:
        s = snake(o.name)
        t = f"{engine_ns(o.unit)}::{o.name}"
        src.append(f"uint64_t brimlock_ffi_clone_{s}(uint64_t handle, EngineCallStatus* status) {{")
        src.append(f"  return call(status, [&] {{ clone_handle<{t}>(handle); return handle; }});\n}}")
        src.append(f"void brimlock_ffi_free_{s}(uint64_t handle, EngineCallStatus* status) {{")
        src.append(f"  call(status, [&] {{ free_handle<{t}>(handle); }});\n}}")
    src.append("")
    for c in api.functions + api.methods:
        src.append(c_decl(c) + " {")
        pre, lifts, names = [], [], []
        if c.kind == "method":
            pre.append(f"  auto self_ = {engine_type(c.owner)}::adopt(self);")
        for n, t in c.args:
            et = engine_type(t)
            if c_type(t) == "EngineBuffer":
                pre.append(f"  OwnedBuffer b_{n}({n});")
                lifts.append(f"    auto v_{n} = lift_arg<{et}>(\"{n}\", b_{n});")
            elif t in OBJECTS:
                pre.append(f"  auto r_{n} = {et}::adopt({n});")
                lifts.append(f"    auto v_{n} = std::move(r_{n});")
            else:
                lifts.append(f"    auto v_{n} = lift_arg<{et}>(\"{n}\", {n});")
            names.append(f"std::move(v_{n})")
        src += pre
        if c.kind == "fn":
            target = f"{engine_ns(c.unit)}::{c.name}({', '.join(names)})"
        elif c.is_async:
            target = f"run_{snake(c.owner)}_{c.name}({', '.join(['std::move(self_)'] + names)})"
        else:
            target = f"self_->{c.name}({', '.join(names)})"
        if c.is_async:
            rt = engine_type(c.ret) if c.ret else "Nothing"
            native = "true" if c.unit == "native" else "false"
            src.append(f"  return start_async<{rt}>({native}, [&]() -> boost::asio::awaitable<{rt}> {{")
            src += lifts
            src.append(f"    return {target};")
            src.append("  });")
        else:
            ret = c_type(c.ret)
            src.append(f"  return call(status, [&]() -> {ret} {{")
            src += lifts
            if c.ret:
                src.append(f"    return Direct<{engine_type(c.ret)}>::lower({target});")
            else:
                src.append(f"    {target};")
            src.append("  });")
        src.append("}")
        src.append("")
    for c in api.functions + api.methods:
        src.append(f"uint16_t {checksum_symbol(c)}(void) {{ return {checksum(c)}; }}")
    src += ["", "}  // extern \"C\"", ""]
    write(out, "exports.cpp", src)


# ------------------------------------------------------------------ host half

def host_type(t):
    if t.endswith("?"):
        return f"std::optional<{host_type(t[:-1])}>"
    return {
        "bool": "bool", "u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
        "u64": "std::uint64_t", "f64": "double", "string": "std::string",
        "bytes": "std::vector<std::uint8_t>", "[string]": "std::vector<std::string>",
    }.get(t) or (f"std::shared_ptr<{t}>" if t in OBJECTS else t)


def converter(t):
    if t.endswith("?"):
        return f"FfiConverterOptional<{converter(t[:-1])}>"
    return {
        "bool": "FfiConverterBool", "u8": "FfiConverterUInt8", "u16": "FfiConverterUInt16",
        "u32": "FfiConverterUInt32", "u64": "FfiConverterUInt64", "f64": "FfiConverterDouble",
        "string": "FfiConverterString", "bytes": "FfiConverterData",
        "[string]": "FfiConverterSequenceString",
    }.get(t) or f"FfiConverterType{t}"


def param(t, n):
    ht = host_type(t)
    return f"{ht} {camel(n)}" if t in SCALARS else f"const {ht}& {camel(n)}"


def host_ret(c):
    ret = host_type(c.ret) if c.ret else "void"
    return f"EngineAwaitable<{ret}>" if c.is_async else ret


def gen_host(api, out):
    h = ["#pragma once",
         "// Generated from the engine interface description by generate.py; do not edit.",
         "// The engine's functions, objects and records as the host sees them.",
         "#include <cstdint>", "#include <functional>", "#include <memory>", "#include <optional>",
         "#include <string>", "#include <vector>", "", '#include "BrimlockEngine/Runtime.hpp"', "",
         "namespace BrimlockEngine {", ""]
    for o in api.objects:
        h.append(f"class {o.name};")
    h.append("")
    for r in api.records:
        h.append(f"struct {r.name} {{")
        for n, t in r.fields:
            init = " = 0" if t in SCALARS and t != "bool" else (" = false" if t == "bool" else "")
            h.append(f"  {host_type(t)} {n}{init};")
        h.append(f"  friend bool operator==(const {r.name}&, const {r.name}&) = default;")
        h.append("};")
        h.append(f"struct FfiConverterType{r.name} {{")
        h.append(f"  using Host = {r.name};\n  using Direct = EngineBuffer;")
        h.append(f"  static {r.name} read(Cursor& cursor);")
        h.append(f"  static void write(const {r.name}& value, ByteArray& out);")
        h.append(f"  static {r.name} lift(EngineBuffer buffer) {{ return liftFromBuffer<FfiConverterType{r.name}>(buffer); }}")
        h.append(f"  static EngineBuffer lower(const {r.name}& value) {{ return lowerIntoBuffer<FfiConverterType{r.name}>(value); }}")
        h.append("};")
        h.append("")
    by_obj = {o.name: [m for m in api.methods if m.owner == o.name] for o in api.objects}
    for o in api.objects:
        h.append(f"class {o.name}Protocol {{\n public:\n  virtual ~{o.name}Protocol() = default;")
        for m in by_obj[o.name]:
            params = ", ".join(param(t, n) for n, t in m.args)
            h.append(f"  virtual {host_ret(m)} {camel(m.name)}({params}) = 0;")
        h.append("};")
        h.append("")
        h.append(f"class {o.name} : public {o.name}Protocol, public std::enable_shared_from_this<{o.name}> {{")
        h.append(" public:")
        h.append(f"  // Takes over a reference the engine handed out.")
        h.append(f"  static std::shared_ptr<{o.name}> unsafeFromHandle(std::uint64_t handle);")
        h.append(f"  // An instance with no engine object behind it (handle 0).")
        h.append(f"  static std::shared_ptr<{o.name}> noHandle(NoHandle);")
        h.append(f"  ~{o.name}() override;")
        h.append(f"  {o.name}(const {o.name}&) = delete;\n  {o.name}& operator=(const {o.name}&) = delete;")
        h.append("  std::uint64_t handle() const { return handle_; }")
        h.append("  // One more reference to the engine object, for the caller to hand on.")
        h.append("  std::uint64_t cloneHandle() const;")
        for m in by_obj[o.name]:
            params = ", ".join(param(t, n) for n, t in m.args)
            h.append(f"  {host_ret(m)} {camel(m.name)}({params}) override;")
        h.append(" private:")
        h.append(f"  explicit {o.name}(std::uint64_t handle) : handle_(handle) {{}}")
        h.append("  const std::uint64_t handle_;")
        h.append("};")
        h.append(f"struct FfiConverterType{o.name} {{")
        h.append(f"  using Host = std::shared_ptr<{o.name}>;\n  using Direct = std::uint64_t;")
        h.append(f"  static Host lift(std::uint64_t handle) {{ return {o.name}::unsafeFromHandle(handle); }}")
        h.append(f"  static std::uint64_t lower(const Host& value) {{ return value->cloneHandle(); }}")
        h.append(f"  static Host read(Cursor& cursor) {{ return lift(FfiConverterUInt64::read(cursor)); }}")
        h.append(f"  static void write(const Host& value, ByteArray& out) {{ FfiConverterUInt64::write(value->cloneHandle(), out); }}")
        h.append("};")
        h.append("")
    for f in api.functions:
        params = ", ".join(param(t, n) for n, t in f.args)
        h.append(f"{host_ret(f)} {camel(f.name)}({params});")
    h.append("")
    h.append("// The checksums this host was built with, in the order the contract check reads them.")
    h.append(f"inline constexpr std::uint32_t kContractVersion = {api.contract};")
    h.append(f"inline constexpr std::size_t kChecksumCount = {len(api.functions) + len(api.methods)};")
    h.append("struct ExportChecksum {\n  const char* name;\n  std::uint16_t expected;\n};")
    h.append("extern const ExportChecksum kExportChecksums[kChecksumCount];")
    h.append("// The real engine as the contract check reads it.")
    h.append("ContractSource& linkedEngine();")
    h.append("")
    h.append("}  // namespace BrimlockEngine")
    h.append("")
    h.append("template <>\nstruct std::hash<BrimlockEngine::InputEvent>;")
    for r in api.records:
        h.append(f"template <>\nstruct std::hash<BrimlockEngine::{r.name}> {{")
        h.append(f"  std::size_t operator()(const BrimlockEngine::{r.name}& v) const noexcept {{")
        h.append("    std::size_t seed = 0;")
        for n, t in r.fields:
            h.append(f"    BrimlockEngine::hashCombine(seed, v.{n});")
        h.append("    return seed;\n  }\n};")
    write(out, "BrimlockEngine/Interface.hpp", [l for l in h if l != "template <>\nstruct std::hash<BrimlockEngine::InputEvent>;"])

    s = ["// Generated from the engine interface description by generate.py; do not edit.",
         '#include "BrimlockEngine/Interface.hpp"', "", '#include "brimlock_ffi/entry_points.h"', "",
         "namespace BrimlockEngine {", ""]
    for r in api.records:
        s.append(f"{r.name} FfiConverterType{r.name}::read(Cursor& cursor) {{")
        s.append(f"  {r.name} v;")
        for n, t in r.fields:
            s.append(f"  v.{n} = {converter(t)}::read(cursor);")
        s.append("  return v;\n}")
        s.append(f"void FfiConverterType{r.name}::write(const {r.name}& v, ByteArray& out) {{")
        for n, t in r.fields:
            s.append(f"  {converter(t)}::write(v.{n}, out);")
        s.append("}")
        s.append("")

    def body(c, self_expr):
        lowers, names = [], []
        if self_expr:
            lowers.append(f"auto self_ = {self_expr}->cloneHandle();")
            names.append("self_")
        for n, t in c.args:
            lowers.append(f"auto l_{n} = {converter(t)}::lower({camel(n)});")
            names.append(f"l_{n}")
        return lowers, names

    def emit(c, qual, self_expr):
        params = ", ".join(param(t, n) for n, t in c.args)
        s.append(f"{host_ret(c)} {qual}({params}) {{")
        lift = converter(c.ret) if c.ret else "NoResult"
        if c.is_async:
            caps = ["self = shared_from_this()"] if self_expr else []
            caps += [camel(n) for n, _ in c.args]
            lowers, names = body(c, "self" if self_expr else None)
            s.append(f"  return callAsync<{lift}, Future{future_kind(c).capitalize()}>([{', '.join(caps)}]() {{")
            for l in lowers:
                s.append(f"    {l}")
            s.append(f"    return {symbol(c)}({', '.join(names)});")
            s.append("  });")
        else:
            lowers, names = body(c, self_expr)
            s.append(f"  return syncCall<{lift}>([&](EngineCallStatus* status) {{")
            for l in lowers:
                s.append(f"    {l}")
            s.append(f"    return {symbol(c)}({', '.join(names + ['status'])});")
            s.append("  });")
        s.append("}")
        s.append("")

    for o in api.objects:
        sn = snake(o.name)
        s.append(f"std::shared_ptr<{o.name}> {o.name}::unsafeFromHandle(std::uint64_t handle) {{")
        s.append(f"  return std::shared_ptr<{o.name}>(new {o.name}(handle));\n}}")
        s.append(f"std::shared_ptr<{o.name}> {o.name}::noHandle(NoHandle) {{")
        s.append(f"  return std::shared_ptr<{o.name}>(new {o.name}(0));\n}}")
        s.append(f"{o.name}::~{o.name}() {{")
        s.append("  if (handle_ == 0) return;")
        s.append(f"  syncCall<NoResult>([&](EngineCallStatus* status) {{ brimlock_ffi_free_{sn}(handle_, status); }});\n}}")
        s.append(f"std::uint64_t {o.name}::cloneHandle() const {{")
        s.append(f"  return engineCall([&](EngineCallStatus* status) {{ return brimlock_ffi_clone_{sn}(handle_, status); }});\n}}")
        s.append("")
        for m in by_obj[o.name]:
            emit(m, f"{o.name}::{camel(m.name)}", "this")
    for f in api.functions:
        emit(f, camel(f.name), None)
    s.append("const ExportChecksum kExportChecksums[kChecksumCount] = {")
    for c in api.functions + api.methods:
        s.append(f"    {{\"{signature(c).split('(')[0]}\", {checksum(c)}}},")
    s.append("};")
    s.append("")
    s.append("namespace {")
    s.append("using ChecksumEntry = std::uint16_t (*)();")
    s.append("constexpr ChecksumEntry kChecksumEntries[kChecksumCount] = {")
    for c in api.functions + api.methods:
        s.append(f"    &{checksum_symbol(c)},")
    s.append("};")
    s.append("class LinkedEngine final : public ContractSource {\n public:")
    s.append("  std::uint32_t contractVersion() override { return brimlock_ffi_contract_version(); }")
    s.append("  std::uint16_t checksum(std::size_t index) override { return kChecksumEntries[index](); }")
    s.append("};")
    s.append("}  // namespace")
    s.append("ContractSource& linkedEngine() {\n  static LinkedEngine engine;\n  return engine;\n}")
    s.append("std::span<const ExportChecksum> exportChecksums() { return kExportChecksums; }")
    s.append("")
    s.append("}  // namespace BrimlockEngine")
    write(out, "Interface.cpp", s)

    # One recording fake per protocol, for host and connectivity tests.
    fk = ["#pragma once",
          "// Generated from the engine interface description by generate.py; do not edit.",
          "// Recording fakes of the engine objects' protocols: each call is appended to",
          "// `calls` (by method name) with its arguments, and answers with the",
          "// method's `...Result` member.",
          "#include <string>", "#include <tuple>", "#include <vector>", "",
          '#include "BrimlockEngine/Interface.hpp"', "", "namespace BrimlockEngine {", ""]
    for o in api.objects:
        fk.append(f"class Fake{o.name} : public {o.name}Protocol {{\n public:")
        fk.append("  std::vector<std::string> calls;")
        for m in by_obj[o.name]:
            cm = camel(m.name)
            params = ", ".join(param(t, n) for n, t in m.args)
            if m.args:
                tup = ", ".join(host_type(t) for _, t in m.args)
                fk.append(f"  std::vector<std::tuple<{tup}>> {cm}Calls;")
            if m.ret:
                fk.append(f"  {host_type(m.ret)} {cm}Result{{}};")
            fk.append(f"  {host_ret(m)} {cm}({params}) override {{")
            fk.append(f"    calls.push_back(\"{cm}\");")
            if m.args:
                fk.append(f"    {cm}Calls.emplace_back({', '.join(camel(n) for n, _ in m.args)});")
            if m.is_async:
                fk.append(f"    return {host_ret(m)}::ready({cm + 'Result' if m.ret else ''});")
            elif m.ret:
                fk.append(f"    return {cm}Result;")
            fk.append("  }")
        fk.append("};")
        fk.append("")
    fk.append("}  // namespace BrimlockEngine")
    write(out, "BrimlockEngine/Fakes.hpp", fk)


def write(out, rel, lines):
    path = os.path.join(out, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = "\n".join(lines) + "\n"
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    half, description, out = sys.argv[1:4]
    api = parse(description)
    OBJECTS.update(api.object_names)
    OBJ_UNIT.update({o.name: o.unit for o in api.objects})
    RECORDS.update(api.record_names)
    counts = (len(api.functions), len(api.objects), len(api.methods), len(api.records))
    if api.contract is None:
        raise SystemExit("the description names no contract version")
    (gen_engine if half == "engine" else gen_host)(api, out)
    print(f"engine interface: {counts[0]} functions, {counts[1]} objects, {counts[2]} methods, {counts[3]} records")


if __name__ == "__main__":
    main()
