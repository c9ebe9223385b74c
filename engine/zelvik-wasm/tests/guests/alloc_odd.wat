;; "alloc" answers 0, or the sentinel 0xFFFFFFFF for 7 bytes.
(module
  (memory (export "memory") 1)
  (func (export "alloc") (param i32) (result i32)
    (if (result i32) (i32.eq (local.get 0) (i32.const 7)) (then (i32.const -1)) (else (i32.const 0))))
  (func (export "dealloc") (param i32 i32))
  (func (export "abi_version") (result i32) (i32.const 1))
  (func (export "capabilities") (result i32) (i32.const 2))
  (func (export "decode_key") (param i32 i32 i32 i32) (result i64) (i64.const 0))
)
