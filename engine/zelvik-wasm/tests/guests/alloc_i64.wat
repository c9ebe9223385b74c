;; "alloc" takes and returns i64.
(module
  (memory (export "memory") 1)
  (func (export "alloc") (param i64) (result i64) (i64.const 1024))
  (func (export "dealloc") (param i32 i32))
  (func (export "abi_version") (result i32) (i32.const 1))
  (func (export "capabilities") (result i32) (i32.const 2))
  (func (export "decode_key") (param i32 i32 i32 i32) (result i64) (i64.const 0))
)
