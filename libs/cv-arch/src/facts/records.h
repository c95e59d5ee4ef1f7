// The element writers and readers of the facts cache form: one map per
// record, fields in declared order, every field written.
#pragma once

#include "codec.h"
#include "cv/arch/facts/call_facts.h"
#include "cv/arch/facts/function_fact.h"
#include "cv/arch/facts/type_facts.h"
#include "cv/arch/facts/use_facts.h"

namespace cv::arch::codec {

// Each record type has its own overload, because the list template below calls write(w, v) and
// lets the element's type choose. A new record type needs an overload here before a vector of it
// can go through write_field.
void write(Writer& w, const Span& v);
void write(Writer& w, const Super& v);
void write(Writer& w, const Member& v);
void write(Writer& w, const TypeFact& v);
void write(Writer& w, const Addition& v);
void write(Writer& w, const Use& v);
void write(Writer& w, const Binding& v);
void write(Writer& w, const Reach& v);
void write(Writer& w, const Through& v);
void write(Writer& w, const Call& v);
void write(Writer& w, const Arity& v);
void write(Writer& w, const Named& v);
void write(Writer& w, const Import& v);
void write(Writer& w, const FunctionFact& v);

// Named by record, unlike the writers: they all take just a Reader, and C++ can't overload on the
// return type alone.
ReadResult<Span> read_span(Reader& r);
ReadResult<Super> read_super(Reader& r);
ReadResult<Member> read_member(Reader& r);
ReadResult<TypeFact> read_type_fact(Reader& r);
ReadResult<Addition> read_addition(Reader& r);
ReadResult<Use> read_use(Reader& r);
ReadResult<Binding> read_binding(Reader& r);
ReadResult<Reach> read_reach(Reader& r);
ReadResult<Through> read_through(Reader& r);
ReadResult<Call> read_call(Reader& r);
ReadResult<Arity> read_arity(Reader& r);
ReadResult<Named> read_named(Reader& r);
ReadResult<Import> read_import(Reader& r);
ReadResult<FunctionFact> read_function(Reader& r);

// Field writers: the key, then an array of the elements in list order.
template <class T>
void write_field(Writer& w, std::string_view k, const std::vector<T>& list) {
  // The count goes out ahead of the elements, so the loop must write exactly list.size() of them.
  // An empty list still writes its key and an array of length 0.
  w.text(k);
  w.array(list.size());
  for (const auto& v : list) write(w, v);
}
// For strings and integers these plain overloads win over the template, which would need a write()
// for the bare element.
void write_field(Writer& w, std::string_view k, const std::vector<std::string>& list);
void write_field(Writer& w, std::string_view k, const std::vector<std::uint64_t>& list);
void write_field(Writer& w, std::string_view k, std::uint64_t v);
void write_field(Writer& w, std::string_view k, std::string_view v);
void write_field(Writer& w, std::string_view k, const Span& v);
void write_field(Writer& w, std::string_view k, How v);
void write_field(Writer& w, std::string_view k, Visibility v);

}  // namespace cv::arch::codec
