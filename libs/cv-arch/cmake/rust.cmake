# The Rust analyser.
cv_test(cv-arch-rust-tests
  SOURCES
    tests/rust/rust_test.cc
  LIBS cv-arch)
