// The native records against the page's types that receive them: what the
// program zoz_command_rows prints of each record's fields (--records), and
// the interfaces, type literals and aliases of web/src.
//
// A native field's type is what its table writes: "string", "number",
// "boolean", "JSON" (any value), a record's table name, "T[]", "T | null";
// every field is written, an absent optional as null (or, where the table
// leaves the field out while none, not at all). A page's type agrees
// with a record when it takes what the record writes and names nothing
// else: every field it names is one of the record's (it may leave out the
// fields it does not read), and each such field's type takes the field's
// value:
// - null where the native type is "T | null";
// - for "string" `string` or string literals (the page may know the
//   values), for "number" `number` or number literals, for "boolean"
//   `boolean`, `true` or `false`;
// - for "T[]" a list (`T[]`, `Array<T>`, `ReadonlyArray<T>`) of what takes
//   a T;
// - for a record an interface of any name, a type literal or an
//   intersection of them whose fields agree in turn, or a map
//   (`Record<string, V>`) whose V takes every field;
// - for "JSON" anything. `unknown` (or `any`, or the page's `JsonValue`)
//   says the page reads nothing of the field's shape and takes any type.
// A page field may be marked "?" or allow more than the record writes (a
// wider union, null where none comes): the page then handles more than it
// is sent. Aliases are followed; a name is looked up in the file that uses
// it, then among all the sources' declarations.
import { parseSource, walk } from "./source-reader.mjs";

// Every interface and type alias the sources declare, by name: a list of
// {path, node, text} (a name may be declared in more than one file).
export function pageTypes(sources) {
  const types = new Map();
  for (const { path, text } of sources) {
    walk(parseSource(path, text).body, (node) => {
      if (node.type !== "TSInterfaceDeclaration" && node.type !== "TSTypeAliasDeclaration") return;
      const name = node.id.name;
      if (!types.has(name)) types.set(name, []);
      types.get(name).push({ path, node, text });
    });
  }
  return types;
}

// A native type's text as a tree: {nullable, kind, element | name}
// ("bytes", a command's byte answer, is no record).
export function parseNativeType(text) {
  let type = text.trim();
  let nullable = false;
  if (type === "null") return { nullable: true, kind: "null" };
  if (type.endsWith(" | null")) {
    nullable = true;
    type = type.slice(0, -" | null".length);
  }
  if (type.endsWith("[]")) {
    let element = type.slice(0, -2);
    if (element.startsWith("(") && element.endsWith(")")) element = element.slice(1, -1);
    return { nullable, kind: "list", element: parseNativeType(element) };
  }
  if (["string", "number", "boolean", "JSON", "bytes"].includes(type)) return { nullable, kind: type };
  return { nullable, kind: "record", name: type };
}

// The record an answer or payload names (itself or its list's element), or
// null.
export function namedRecord(text) {
  const type = parseNativeType(text);
  const base = type.kind === "list" ? type.element : type;
  return base.kind === "record" ? base.name : null;
}

function describeNative(native) {
  if (native.kind === "null") return "null";
  let base = native.kind === "record" ? native.name : native.kind;
  if (native.kind === "list") {
    const element = describeNative(native.element);
    base = `${native.element.nullable ? `(${element})` : element}[]`;
  }
  return native.nullable ? `${base} | null` : base;
}

function keyOf(member) {
  if (member.computed) return null;
  if (member.key?.type === "Identifier") return member.key.name;
  if (member.key?.type === "Literal") return String(member.key.value);
  return null;
}

const squeezed = (node, text) => text.slice(node.start, node.end).replace(/\s+/g, " ").trim();

export class ShapeChecker {
  // `records`: what zoz_command_rows --records prints; `types`: pageTypes().
  constructor(records, types) {
    this.records = records;
    this.types = types;
    this.problems = [];
    this.compared = new Set();
  }

  // The declaration a name used in `path` stands for: the file's own, else
  // the sources' one (an interface before an alias); null when none or
  // when several files declare it.
  declarationOf(name, path) {
    const found = this.types.get(name) ?? [];
    const own = found.filter((declaration) => declaration.path === path);
    if (own.length > 0) return own[0];
    const interfaces = found.filter((declaration) => declaration.node.type === "TSInterfaceDeclaration");
    const chosen = interfaces.length > 0 ? interfaces : found;
    if (chosen.length > 1) {
      this.problems.push(`${path}: the type ${name} is declared in ${chosen.map((declaration) => declaration.path).join(" and ")}`);
    }
    return chosen[0] ?? null;
  }

  // The alternatives the page type `{node, text, path}` allows, each
  //   {kind: "string" | "number" | "boolean" | "null" | "undefined" | "any"}
  //   {kind: "list", element: a page type}
  //   {kind: "object", members: [{key, type}], label, key}
  //   {kind: "map", value: a page type, label}
  //   {kind: "other", label}
  alternatives(type, seen = new Set()) {
    const { node, text, path } = type;
    const inner = (child) => ({ node: child, text, path });
    switch (node.type) {
      case "TSStringKeyword":
      case "TSTemplateLiteralType":
        return [{ kind: "string" }];
      case "TSNumberKeyword": return [{ kind: "number" }];
      case "TSBooleanKeyword": return [{ kind: "boolean" }];
      case "TSNullKeyword": return [{ kind: "null" }];
      case "TSUndefinedKeyword":
      case "TSVoidKeyword":
        return [{ kind: "undefined" }];
      case "TSUnknownKeyword":
      case "TSAnyKeyword":
        return [{ kind: "any" }];
      case "TSLiteralType": {
        const value = node.literal?.value;
        if (typeof value === "string") return [{ kind: "string" }];
        if (typeof value === "number" || node.literal?.type === "UnaryExpression") return [{ kind: "number" }];
        if (typeof value === "boolean") return [{ kind: "boolean" }];
        break;
      }
      case "TSParenthesizedType": return this.alternatives(inner(node.typeAnnotation), seen);
      case "TSTypeOperator":
        if (node.operator === "readonly") return this.alternatives(inner(node.typeAnnotation), seen);
        break;
      case "TSUnionType": return node.types.flatMap((member) => this.alternatives(inner(member), seen));
      case "TSArrayType": return [{ kind: "list", element: inner(node.elementType), label: squeezed(node, text) }];
      case "TSTypeLiteral":
        return [this.objectOf(node.members, text, path, null, `${path}:${node.start}`)];
      case "TSIntersectionType": {
        const parts = node.types.flatMap((member) => this.alternatives(inner(member), seen));
        if (parts.every((part) => part.kind === "object")) {
          return [{
            kind: "object",
            members: parts.flatMap((part) => part.members),
            named: null,
            label: squeezed(node, text),
            key: parts.map((part) => part.key).join("&"),
          }];
        }
        break;
      }
      case "TSTypeReference": {
        const name = node.typeName?.type === "Identifier" ? node.typeName.name : null;
        const params = node.typeArguments?.params ?? node.typeParameters?.params ?? [];
        if ((name === "Array" || name === "ReadonlyArray") && params.length === 1) {
          return [{ kind: "list", element: inner(params[0]), label: squeezed(node, text) }];
        }
        if (name === "Record" && params.length === 2) {
          return [{ kind: "map", value: inner(params[1]), label: squeezed(node, text) }];
        }
        if (name === "JsonValue") return [{ kind: "any" }];
        if (name !== null && params.length === 0 && !seen.has(name)) {
          const declaration = this.declarationOf(name, path);
          if (declaration) return this.declared(declaration, new Set([...seen, name]));
        }
        break;
      }
      default: break;
    }
    return [{ kind: "other", label: squeezed(node, text) }];
  }

  // What a declaration allows: an interface is an object of its members
  // and its bases' members, an alias what its type allows.
  declared(declaration, seen) {
    const { node, text, path } = declaration;
    if (node.type === "TSTypeAliasDeclaration") {
      if (node.typeParameters) return [{ kind: "other", label: node.id.name }];
      return this.alternatives({ node: node.typeAnnotation, text, path }, seen);
    }
    const object = this.objectOf(node.body.body, text, path, node.id.name, `${path}:${node.start}`);
    for (const base of node.extends ?? []) {
      const baseName = base.expression?.type === "Identifier" && !(base.typeArguments ?? base.typeParameters) ? base.expression.name : null;
      const baseDeclaration = baseName && !seen.has(baseName) ? this.declarationOf(baseName, path) : null;
      const inherited = baseDeclaration ? this.declared(baseDeclaration, new Set([...seen, baseName])) : [];
      if (inherited.length !== 1 || inherited[0].kind !== "object") {
        return [{ kind: "other", label: `${node.id.name} (extends ${squeezed(base, text)})` }];
      }
      for (const member of inherited[0].members) {
        if (!object.members.some((own) => own.key === member.key)) object.members.push(member);
      }
    }
    return [object];
  }

  // An object of the members of an interface (`named`: its name and file)
  // or a type literal; an index signature adds no field.
  objectOf(members, text, path, name, key) {
    const object = { kind: "object", members: [], named: name ? `${path}: ${name}` : null, label: name ?? "a type literal", key };
    for (const member of members) {
      if (member.type === "TSIndexSignature") continue;
      const name = member.type === "TSPropertySignature" ? keyOf(member) : null;
      const annotation = member.type === "TSPropertySignature" ? member.typeAnnotation?.typeAnnotation : null;
      object.members.push({
        key: name ?? `(${squeezed(member, text)})`,
        type: annotation ? { node: annotation, text, path } : null,
      });
    }
    return object;
  }

  // Compares a native type (its text or its tree) with a page type
  // ({node, text, path}); `where` names the place in the problems.
  compare(nativeType, pageType, where) {
    const native = typeof nativeType === "string" ? parseNativeType(nativeType) : nativeType;
    const alternatives = pageType ? this.alternatives(pageType) : [{ kind: "other", label: "no type" }];
    if (alternatives.some((alternative) => alternative.kind === "any")) return;
    const allowed = () => alternatives.map((alternative) => alternative.label ?? alternative.kind).join(" | ");
    if (native.nullable && !alternatives.some((alternative) => alternative.kind === "null")) {
      this.problems.push(`${where} is ${describeNative(native)}, but the page's type (${allowed()}) does not take null`);
    }
    if (native.kind === "null" || native.kind === "JSON") return;
    const expected = describeNative({ ...native, nullable: false });
    if (native.kind === "list") {
      const list = alternatives.find((alternative) => alternative.kind === "list");
      if (list) this.compare(native.element, list.element, `${where}[]`);
      else this.problems.push(`${where} is ${expected}, but the page's type is ${allowed()}`);
    } else if (native.kind === "record") {
      const object = alternatives.find((alternative) => alternative.kind === "object" || alternative.kind === "map");
      if (object?.kind === "object") this.compareRecord(native.name, object, where);
      else if (object) this.compareMap(native.name, object, where);
      else this.problems.push(`${where} is the record ${native.name}, but the page's type is ${allowed()}`);
    } else if (!alternatives.some((alternative) => alternative.kind === native.kind)) {
      this.problems.push(`${where} is ${expected}, but the page's type is ${allowed()}`);
    }
  }

  fieldsOf(name, where) {
    const fields = this.records[name];
    if (!fields) this.problems.push(`${where}: no native record is named ${name}`);
    return fields ?? null;
  }

  // Compares the fields of the native record `name` with a page object.
  compareRecord(name, object, where) {
    const fields = this.fieldsOf(name, where);
    if (!fields) return;
    const memo = `${name}|${object.key}`;
    if (this.compared.has(memo)) return;
    this.compared.add(memo);
    const at = object.named === null ? `${where} (the record ${name})`
      : object.label === name ? object.named : `${object.named} (the record ${name})`;
    for (const member of object.members) {
      const field = fields.find((candidate) => candidate.key === member.key);
      if (!field) {
        this.problems.push(`${at} names ${member.key}, a field the record does not write`);
        continue;
      }
      this.compare(field.type, member.type, `${at}.${field.key}`);
    }
  }

  // A record read as a map (`Record<string, V>`): each field is a V.
  compareMap(name, map, where) {
    const fields = this.fieldsOf(name, where);
    for (const field of fields ?? []) this.compare(field.type, map.value, `${where} (the record ${name} as ${map.label}).${field.key}`);
  }
}
