;; A provider module with an import.
(module
  (import "env" "g" (global i32))
  (memory (export "memory") 1)
  (func (export "alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "run") (param i32 i32 i32 i32) (result i32) (i32.const 0))
)
