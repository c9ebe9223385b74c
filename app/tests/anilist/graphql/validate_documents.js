// Parses and validates the GraphQL documents the app sent against the schema subset, and coerces
// their variables. Usage: node validate_documents.js <schema.graphql> <requests.json>, where the
// requests file is a list of {"operation", "query", "variables"}. Exit status 1 on any error.
'use strict';
const fs = require('fs');
let graphql;
try {
  graphql = require('graphql');
} catch (e) {
  graphql = require('/usr/share/nodejs/graphql');  // Debian's node-graphql
}

const [schemaFile, requestsFile] = process.argv.slice(2);
const schema = graphql.buildSchema(fs.readFileSync(schemaFile, 'utf8'));
const requests = JSON.parse(fs.readFileSync(requestsFile, 'utf8'));
let failures = 0;
for (const request of requests) {
  const fail = (what) => {
    console.error(`${request.operation}: ${what}`);
    failures++;
  };
  let document;
  try {
    document = graphql.parse(request.query);
  } catch (e) {
    fail(`parse: ${e.message}`);
    continue;
  }
  const errors = graphql.validate(schema, document);
  if (errors.length > 0) {
    fail(errors.map((e) => e.message).join('; '));
    continue;
  }
  const operation = graphql.getOperationAST(document);
  const coerced = graphql.getVariableValues(schema, operation.variableDefinitions || [], request.variables || {});
  if (coerced.errors) fail(coerced.errors.map((e) => e.message).join('; '));
}
console.log(`${requests.length} documents checked, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
