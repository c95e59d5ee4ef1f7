# The Rust analyser, and the grammar names the Java, Rust and C# analysers use.
cv_test(cv-arch-rust-tests
  SOURCES
    tests/rust/rust_test.cc
    tests/syntax/analyser_grammar_names_test.cc
  LIBS cv-arch)
